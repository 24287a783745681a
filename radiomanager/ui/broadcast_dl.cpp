/*
 * Runs the page that sends chosen tables to the ticked terminals of one station. Start queries the
 * stations, asks for fresh tables and polls until they are ready or the wait runs out; then
 * StartRun packs them and hands a plan to the transfer. The run reports through queue_ to
 * OnRunMessage, which fills the result rows and sets the buttons. The beacon is stopped for a run
 * and must be started again by Restore on the ways out. Continue reuses the plan and tables of the
 * last start, so both are kept as members.
 */
#include "radiomanager/ui/broadcast_dl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "radiomanager/core/download_tables.h"
#include "radiomanager/ui/message_box.h"
#include "radiomanager/ui/terminal_tree.h"
#include "shared/gbk.h"
#include "shared/qt_text.h"

namespace radiomanager {

namespace {

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

constexpr int kVersionTries = 5;
constexpr int kChannelTries = 3;
constexpr int kChannelReadVersion = 104;
constexpr int kPollMs = 10;

struct Box {
  int id;
  const char* text;
};
// The ids become object names and are matched with check_box in kK37Tables, so a changed id would
// drop its table from the choice. The order gives the grid place, five to a row: the ten boxes
// fill rows 0 and 1, and the tick-all box lands at row 2, column 0.
constexpr Box kBoxes[] = {{1050, "菜品"},     {1051, "菜品类别"}, {1052, "推荐菜品"}, {1053, "菜品套餐"},
                          {1054, "退菜理由"}, {1055, "客户要求"}, {1056, "包房名称"}, {1058, "软件界面"},
                          {1059, "开机画面"}, {1063, "新改菜品"}};

// Positions in results_. Loops from kOnline to kResends wipe a row but keep its number, so kNumber
// has to stay first and the values contiguous.
enum Column { kNumber = 0, kOnline = 1, kProgress = 2, kResult = 3, kResends = 4 };

// The number after "QF72_STD" in a station's version text, 0 without one.
int VersionNumber(const std::string& text) {
  const auto at = text.find("QF72_STD");
  if (at == std::string::npos) return 0;
  // The 8 skips the prefix, and atoi stops at the first character that is no digit: "QF72_STD105"
  // gives 105, and a prefix with no digits after it gives 0.
  return std::atoi(text.c_str() + at + 8);
}

// Called only for results other than kPictureDone; a result without a case of its own is reported
// as a wrong file format.
QString PictureMessage(int result) {
  switch (result) {
    case kPictureNotWritable:
      return U("无法在TXT目录下创建“开机画面.TXT”，请确定TXT目录允许写入。此次将不更新开机画面。");
    case kPictureWrongSize:
      return U(
          "您选择了下载“开机画面”，但在TXT目录下未找到名为“开机画面.bmp”的图片尺寸不对，应该选用宽*高等于240*"
          "320的BMP图片。此次将不更新开机画面。");
    case kPictureMissing:
      return U(
          "您选择了下载“开机画面”，但在TXT目录下未找到名为“开机画面.bmp”的图片文件。请确定“开机画面."
          "bmp”是尺寸"
          "为240*320（宽*"
          "高，单位：像素），且颜色深度是24位的BMP图片文件，并重新运行VY。此次将不更新开机画面。");
    default:
      return U(
          "您选择了下载“开机画面”，但在TXT目录下未找到名为“开机画面.bmp”的文件格式不正确。请确定“开机画面."
          "bmp”"
          "是尺寸为240*320（宽*"
          "高，单位：像素），且颜色深度是24位的BMP图片文件，并重新运行VY。此次将不更新开机画"
          "面。");
  }
}

}  // namespace

CBroadcastDL::CBroadcastDL(DownloadPageContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
  setObjectName("140");
  start_ = Button(1048, "开始下载");
  stop_ = Button(1049, "停止下载");
  continue_ = Button(1062, "继续下载");
  clear_ = Button(1061, "清除状态");
  connect(start_, &QPushButton::clicked, this, [this] { OnStart(); });
  connect(stop_, &QPushButton::clicked, this, [this] { OnStop(); });
  connect(continue_, &QPushButton::clicked, this, [this] { OnContinue(); });
  connect(clear_, &QPushButton::clicked, this, [this] { OnClear(); });

  auto* tables = new QGridLayout();
  int n = 0;
  for (const Box& b : kBoxes) {
    auto* box = new QCheckBox(U(b.text), this);
    box->setObjectName(QString::number(b.id));
    boxes_.emplace_back(b.id, box);
    tables->addWidget(box, n / 5, n % 5);
    ++n;
  }
  // Kept for the layout the terminals know, but never offered.
  for (auto [id, text] : {std::pair{1057, "特价菜"}, std::pair{1110, "主界面"}}) {
    // Left out of boxes_, so neither the tick-all box nor ChosenCodes ever sees these two.
    auto* hidden = new QCheckBox(U(text), this);
    hidden->setObjectName(QString::number(id));
    hidden->hide();
    hidden->setEnabled(false);
  }
  all_ = new QCheckBox(U("全选"), this);
  all_->setObjectName("1076");
  tables->addWidget(all_, n / 5, n % 5);
  connect(all_, &QCheckBox::clicked, this, [this](bool on) {
    for (auto& [id, box] : boxes_) {
      // Children of a page that is not shown report themselves invisible, so the second test lets
      // the ticks through then; on a shown page, hidden boxes are skipped.
      if (box->isVisible() || !isVisible()) box->setChecked(on);
    }
  });

  station_list_ = new QComboBox(this);
  station_list_->setObjectName("1045");
  // activated comes only from the user's choice, so filling the list in Start does not run this.
  // The index is used directly on context_.stations, so the list must keep that order.
  connect(station_list_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(context_.stations.size())) return;
    station_ = static_cast<std::uint8_t>(context_.stations[static_cast<std::size_t>(index)].id);
    FillTerminals();
  });
  model_list_ = new QComboBox(this);
  model_list_->setObjectName("1108");
  connect(model_list_, &QComboBox::activated, this, [this] {
    model_list_->setCurrentIndex(0);
    if (context_.model_changed) context_.model_changed();
  });

  tree_ = new QTreeWidget(this);
  tree_->setObjectName("1014");
  tree_->setHeaderHidden(true);
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { TreeChanged(item); });

  results_ = new QTableWidget(0, 5, this);
  results_->setObjectName("1060");
  results_->setHorizontalHeaderLabels(
      {U("设备编号"), U("在线状态"), U("下载情况"), U("下载结果"), U("重发次数")});
  results_->verticalHeader()->hide();
  results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  results_->horizontalHeader()->setStretchLastSection(true);

  status_ = new QLabel(this);
  status_->setObjectName("1047");

  auto* top = new QHBoxLayout();
  top->addWidget(new QLabel(U("基站:"), this));
  top->addWidget(station_list_);
  top->addWidget(new QLabel(U("机型:"), this));
  top->addWidget(model_list_);
  top->addStretch();
  auto* middle = new QHBoxLayout();
  middle->addWidget(tree_, 1);
  middle->addWidget(results_, 3);
  auto* buttons = new QHBoxLayout();
  for (QPushButton* b : {start_, stop_, continue_, clear_}) buttons->addWidget(b);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(tables);
  layout->addLayout(middle, 1);
  layout->addWidget(status_);
  layout->addLayout(buttons);

  wait_timer_.setInterval(kPollMs);
  connect(&wait_timer_, &QTimer::timeout, this, [this] {
    // A wait of zero only asks, so the window stays responsive between ticks. When the deadline
    // passes, the run goes ahead with whatever tables are there; without a tables_ready the full
    // wait is always spent.
    const bool ready = context_.tables_ready && context_.tables_ready->Wait(std::chrono::milliseconds(0));
    if (!ready && std::chrono::steady_clock::now() < wait_until_) return;
    wait_timer_.stop();
    AfterTablesReady();
  });
}

QPushButton* CBroadcastDL::Button(int id, const char* text) {
  auto* b = new QPushButton(U(text), this);
  b->setObjectName(QString::number(id));
  return b;
}

// The returned function only queues the message, and the widgets are touched later in
// OnRunMessage. It holds this, so the page must outlive whoever keeps the function.
DownloadTransfer::Post CBroadcastDL::Poster() {
  return [this](std::uint32_t message, std::int64_t wparam, std::int64_t lparam) {
    queue_.Post([this, message, wparam, lparam] { OnRunMessage(message, wparam, lparam); });
  };
}

void CBroadcastDL::Start() {
  // The station has to be known before FillTerminals, which lists only the terminals of station_.
  station_ = FillStationList(station_list_, context_.stations);
  model_list_->clear();
  model_list_->addItem(QString::fromStdString(context_.model_name));
  model_list_->setCurrentIndex(0);
  FillTerminals();
  SetIdle();
}

void CBroadcastDL::FillTerminals() {
  // Index i means the same terminal in shown_, in the tree's children and in the result rows;
  // StartRun relies on this to turn ticks into terminals.
  shown_ = TerminalsAt(context_.terminals, station_);
  // Filling the tree changes items and so raises itemChanged; the flag keeps TreeChanged out until
  // the list is complete.
  tree_busy_ = true;
  FillTerminalTree(tree_, shown_);
  results_->setRowCount(static_cast<int>(shown_.size()));
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const QString number = shared::FromGbk(shown_[i].number);
    SetCell(static_cast<int>(i), kNumber, number);
    for (int c = kOnline; c <= kResends; ++c) SetCell(static_cast<int>(i), c, QString());
  }
  tree_busy_ = false;
}

void CBroadcastDL::TreeChanged(QTreeWidgetItem* item) {
  if (tree_busy_ || !item) return;
  // FollowTreeTick may change other ticks, each of which would come back here; the flag stops that
  // recursion.
  tree_busy_ = true;
  FollowTreeTick(tree_, item);
  tree_busy_ = false;
}

void CBroadcastDL::SetCell(int row, int column, const QString& text) {
  // Rows outside the table are dropped silently, so callers may pass a row from a message
  // unchecked.
  if (row < 0 || row >= results_->rowCount()) return;
  QTableWidgetItem* cell = results_->item(row, column);
  if (!cell) {
    cell = new QTableWidgetItem();
    results_->setItem(row, column, cell);
  }
  cell->setText(text);
}

// Covers just these seven widgets; the table check boxes keep their state. An empty list disables
// all seven.
void CBroadcastDL::EnableOnly(std::initializer_list<QWidget*> enabled) {
  for (QWidget* w :
       std::initializer_list<QWidget*>{start_, stop_, continue_, clear_, tree_, station_list_, model_list_}) {
    w->setEnabled(std::find(enabled.begin(), enabled.end(), w) != enabled.end());
  }
}

void CBroadcastDL::SetIdle() {
  EnableOnly({start_, tree_, station_list_, model_list_});
}

// Undoes what a start changes on the device: StartRun lowers the retries to 1, and this puts them
// back to 5. Calling it twice does no harm to the page's own state.
void CBroadcastDL::Restore() {
  if (!context_.device) return;
  context_.device->SetUpdateFlag(0);
  context_.device->SetRetryTimes(5);
  context_.device->StartBeacon();
}

void CBroadcastDL::Message(const QString& text) {
  ShowMessage(this, QMessageBox::Information, text, U("提示"));
}

// A ticked box whose id is not in kK37Tables adds nothing, and tables sharing a code count once.
std::set<int> CBroadcastDL::ChosenCodes() const {
  std::set<int> codes;
  for (const K37Table& t : kK37Tables) {
    for (const auto& [id, box] : boxes_) {
      if (id == t.check_box && box->isChecked()) codes.insert(t.code);
    }
  }
  return codes;
}

void CBroadcastDL::OnStart() {
  if (!context_.device) return;
  context_.device->StopBeacon();
  // Cleared first so that a channel from an earlier start cannot reach this plan. It stays
  // kNoChannel with a single station or when a station has older firmware.
  plan_.channel = kNoChannel;
  model_list_->setEnabled(false);
  const auto fail = [this](const char* format, int station) {
    Restore();
    Message(QString::fromUtf8(format).arg(station));
    start_->setEnabled(true);
    model_list_->setEnabled(true);
  };
  if (context_.stations.size() > 1) {
    start_->setEnabled(false);
    bool all_new = true;
    for (const StationInfo& s : context_.stations) {
      std::optional<std::vector<std::uint8_t>> version;
      for (int i = 0; i < kVersionTries && !version; ++i) {
        version = context_.device->SendCMD(static_cast<std::uint8_t>(s.id), kSdkCmdVersion);
      }
      // One station that gives no answer in five tries ends the start, even if it is not the
      // station chosen for the download.
      if (!version) return fail("获取基站%1版本信息失败,请检测线路！", s.id);
      // The comparison is strict: stations at 105 and 106 get the channel read, but a single one
      // at 104 turns it off for the whole start.
      all_new = all_new && VersionNumber(std::string(version->begin(), version->end())) > kChannelReadVersion;
    }
    if (all_new) {
      std::optional<std::vector<std::uint8_t>> channel;
      // An empty reply counts as a failed try, since the channel is taken from the first byte.
      for (int i = 0; i < kChannelTries && !(channel && !channel->empty()); ++i) {
        channel = context_.device->SendCMD(station_, kSdkCmdGetChannel, {}, 4);
      }
      if (!channel || channel->empty()) return fail("获取基站%1信道失败,请检测线路！", station_);
      plan_.channel = (*channel)[0];
    }
  }
  // Fresh tables first: the back office is asked, and the run packs what it wrote.
  EnableOnly({});
  // Reset comes before the request; the other way round, a quick answer could be wiped and the
  // page would wait until the deadline.
  if (context_.tables_ready) context_.tables_ready->Reset();
  if (context_.post_download_data) context_.post_download_data();
  wait_until_ = std::chrono::steady_clock::now() + context_.tables_wait;
  wait_timer_.start();
}

void CBroadcastDL::AfterTablesReady() {
  StartRun(true);
}

void CBroadcastDL::OnContinue() {
  StartRun(false);
}

// A fresh run builds the terminal list and tables from the ticks. Otherwise tables_ and
// plan_.channel stay from the last start, and new ticks on the page have no effect.
void CBroadcastDL::StartRun(bool fresh) {
  // OnStart has already stopped the beacon and disabled the controls, so a refusal has to put both
  // back.
  const auto refuse = [this](const char* text) {
    Restore();
    Message(U(text));
    SetIdle();
  };
  if (fresh) {
    plan_.terminals.clear();
    QTreeWidgetItem* root = tree_->topLevelItem(0);
    for (int i = 0; root && i < root->childCount() && i < static_cast<int>(shown_.size()); ++i) {
      if (root->child(i)->checkState(0) != Qt::Checked) continue;
      SelectedTerminal t;
      t.id = static_cast<std::uint8_t>(shown_[static_cast<std::size_t>(i)].id);
      t.station = station_;
      // The row is kept because plan_.terminals holds only ticked terminals: with rows 0 and 3
      // ticked, the second entry is index 1 but row 3.
      t.row = i;
      plan_.terminals.push_back(t);
    }
    const std::set<int> codes = ChosenCodes();
    const int picture = PackChosenTables(context_.exchange_folder, codes, context_.segment_size);
    // A bad boot picture is reported but does not end the start; its result goes on to
    // TablesToSend with the other codes.
    if (codes.count(kBootPictureCode) && picture != kPictureDone) Message(PictureMessage(picture));
    tables_ = TablesToSend(context_.exchange_folder, codes, picture);
    if (tables_.empty()) return refuse("没有选择文件下载，请下载文件！");
    if (plan_.terminals.empty()) return refuse("未选中下载设备，请选择设备下载");
    for (const SelectedTerminal& t : plan_.terminals) {
      for (int c = kOnline; c <= kResends; ++c) SetCell(t.row, c, QString());
      SetCell(t.row, kProgress, U("同步中..."));
    }
  } else {
    // The found and result flags of the last run are read from the transfer, as OnRunMessage does.
    if (context_.transfer) plan_.terminals = context_.transfer->Terminals();
    bool any = false;
    for (SelectedTerminal& t : plan_.terminals) {
      // Terminals already served stay in the plan with their flags set. Of one finished, one
      // failed and one not found, the last two are reset and tried again.
      if (t.found && t.result) continue;
      t.found = t.result = t.switched = false;
      t.resends = 0;
      any = true;
      for (int c = kOnline; c <= kResends; ++c) SetCell(t.row, c, QString());
      SetCell(t.row, kProgress, U("同步中..."));
    }
    if (!any) return Message(U("没有需要继续下载的设备！"));
  }
  plan_.station = station_;
  plan_.stations.clear();
  for (const StationInfo& s : context_.stations) plan_.stations.push_back(static_cast<std::uint8_t>(s.id));
  plan_.tables = tables_;
  EnableOnly({stop_});
  first_progress_ = true;
  if (!context_.device || !context_.transfer) return;
  // Needed for Continue as well, because Restore started the beacon again when the previous run
  // ended.
  context_.device->StopBeacon();
  context_.device->SetRetryTimes(1);
  if (!context_.transfer->Run(plan_)) return;
  status_->setText(U("同步中..."));
}

// Only asks the transfer to stop. The rows, buttons and device are put back when kDownloadStopped
// arrives.
void CBroadcastDL::OnStop() {
  if (context_.transfer) context_.transfer->Stop();
  stop_->setEnabled(false);
}

void CBroadcastDL::OnClear() {
  SetIdle();
  for (int row = 0; row < results_->rowCount(); ++row) {
    for (int c = kOnline; c <= kResends; ++c) SetCell(row, c, QString());
  }
}

void CBroadcastDL::OnRunMessage(std::uint32_t message, std::int64_t wparam, std::int64_t lparam) {
  const std::vector<SelectedTerminal> terminals =
      context_.transfer ? context_.transfer->Terminals() : std::vector<SelectedTerminal>{};
  // Shared end for broken-off runs: it overwrites the progress of every terminal in the run and
  // blanks its other cells, including results already reached.
  const auto stopped = [&](const QString& text) {
    status_->setText(text);
    for (const SelectedTerminal& t : terminals) {
      SetCell(t.row, kProgress, text);
      for (int c : {kOnline, kResult, kResends}) SetCell(t.row, c, QString());
    }
    SetIdle();
    Restore();
  };
  switch (message) {
    case kDownloadFinished: {
      // An empty list does not count as success. One terminal not found or failed is enough to
      // offer Continue and Clear instead of the idle buttons.
      bool all = !terminals.empty();
      for (const SelectedTerminal& t : terminals) {
        all = all && t.found && t.result;
        if (!t.found) continue;
        SetCell(t.row, kResult, t.result ? U("下载成功") : U("下载失败"));
        SetCell(t.row, kProgress, QString());
      }
      if (all) {
        SetIdle();
      } else {
        EnableOnly({continue_, clear_});
      }
      Restore();
      break;
    }
    case kDownloadProgress: {
      // Also true for an empty list, and the list is empty without a transfer, so the Progress
      // call further down is never reached with a null pointer.
      if (std::none_of(terminals.begin(), terminals.end(), [](auto& t) { return t.found; })) {
        status_->setText(U("没有在线设备！"));
        EnableOnly({continue_, clear_});
        Restore();
        break;
      }
      if (first_progress_) {
        first_progress_ = false;
        stop_->setEnabled(true);
        for (const SelectedTerminal& t : terminals) {
          if (t.found && !t.result) SetCell(t.row, kProgress, U("下载中..."));
        }
      }
      const DownloadProgress p = context_.transfer->Progress();
      // Leaves out the folder the packed file lies in: a/b/c.txt is shown as a/c.txt.
      std::filesystem::path shown = p.packed.parent_path().parent_path() / p.packed.filename();
      // wparam counts tables from 0, so the first of three is shown as (1/3).
      status_->setText(QString("%1 (%2/%3) %4/%5")
                           .arg(QString::fromStdString(shown.string()))
                           .arg(wparam + 1)
                           .arg(p.table_count)
                           .arg(p.block)
                           .arg(p.blocks));
      break;
    }
    case kDownloadOnline:
      // Here wparam is a row of the result table, while for kDownloadResend it is an index into
      // the terminals of the run.
      SetCell(static_cast<int>(wparam), kOnline, lparam ? U("√ 在线") : U("× 不在线"));
      SetCell(static_cast<int>(wparam), kProgress, QString());
      break;
    case kDownloadResend:
      if (wparam >= 0 && wparam < static_cast<std::int64_t>(terminals.size())) {
        const SelectedTerminal& t = terminals[static_cast<std::size_t>(wparam)];
        SetCell(t.row, kResends, QString::number(t.resends));
      }
      break;
    case kDownloadStopped:
      stopped(U("下载终止"));
      break;
    case kDownloadSearched:
      EnableOnly({stop_});
      break;
    case kDownloadChannelReadFailed:
      // The page and the beacon are put back before the message is shown; wparam is the station
      // number in this case and the next.
      stopped(U("下载终止"));
      Message(U("获取基站%1频道失败,请检测线路！").arg(wparam));
      break;
    case kDownloadChannelSetFailed:
      stopped(U("下载终止"));
      Message(U("设置基站%1频道失败,请检测线路！").arg(wparam));
      break;
    case kDownloadSyncFailed:
      stopped(U("下载终止"));
      Message(U("请检测线路,重启基站,再进行下载！"));
      break;
    default:
      break;
  }
}

}  // namespace radiomanager
