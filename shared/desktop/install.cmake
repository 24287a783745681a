# cmake --install: each program in a folder of its own under the prefix, laid out as the program folder it
# expects (the programs write their settings, logs and exchange files there, so the prefix must be writable
# by the user who runs them), and a launcher with its icon for each window program:
#   <prefix>/<Program>/<Program>                        the program and what it needs beside it
#   <prefix>/share/applications/<program>.desktop       the launcher
#   <prefix>/share/icons/hicolor/scalable/apps/<program>.svg
#   <prefix>/lib/libAmbrel.so                           the checksum library
set(_desktop_dir ${CMAKE_CURRENT_LIST_DIR})

# install_program(TARGET NAME "launcher name" COMMENT "launcher comment" WM_CLASS class [ARGS args...])
# WM_CLASS is the window class Qt gives the program's windows (its application name).
function(install_program target)
  cmake_parse_arguments(ARG "" "NAME;COMMENT;WM_CLASS" "ARGS" ${ARGN})
  string(TOLOWER ${target} launcher)
  install(TARGETS ${target} RUNTIME DESTINATION ${target})
  install(FILES ${_desktop_dir}/icons/${launcher}.svg DESTINATION share/icons/hicolor/scalable/apps)
  set(args "")
  foreach(arg IN LISTS ARG_ARGS)
    string(APPEND args " ${arg}")
  endforeach()
  # The launcher names the installed folder, which is known only when installing (--prefix may move it).
  install(CODE "
    set(PROGRAM ${target})
    set(PROGRAM_FOLDER \"\${CMAKE_INSTALL_PREFIX}/${target}\")
    set(ICON_FILE \"\${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/scalable/apps/${launcher}.svg\")
    set(LAUNCHER_NAME \"${ARG_NAME}\")
    set(LAUNCHER_COMMENT \"${ARG_COMMENT}\")
    set(LAUNCHER_ARGS \"${args}\")
    set(WM_CLASS \"${ARG_WM_CLASS}\")
    set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${launcher}.desktop\")
    message(STATUS \"Installing: \${file}\")
    configure_file(\"${_desktop_dir}/launcher.desktop.in\" \"\${file}\" @ONLY)
  ")
endfunction()

install_program(Orvane NAME "无线点菜应用服务" WM_CLASS "接口服务"
  COMMENT "平板、手机和 PDA 的点菜接口：把手持设备的请求交给收银后台")
install_program(VY NAME "无线点菜机管理（VY）" WM_CLASS "无线点菜机管理"
  COMMENT "经设备库连接无线基站和点菜机：点菜、菜谱下载、通讯测试")
# VY loads its device library from its own folder; the stand-in plays the stations and terminals.
install(TARGETS vysdk_stub LIBRARY DESTINATION VY)
install_program(Pellgrin NAME "无线点菜机系统" WM_CLASS "Pellgrin" ARGS 0
  COMMENT "串口基站点菜机的请求桥接和菜谱下载")
# Pellgrin does not create its exchange folder.
install(DIRECTORY DESTINATION Pellgrin/TXT)
install_program(Basilon NAME "无线点菜机管理（Basilon）" WM_CLASS "无线点菜机管理" ARGS 0
  COMMENT "点菜机管理：轮询串口基站的点菜机，菜谱下传，通讯测试")
install_program(Corvella NAME "无线点菜机管理（Corvella）" WM_CLASS "无线点菜机管理" ARGS 0
  COMMENT "点菜机管理第二版：轮询串口基站的点菜机，菜谱下传，通讯测试")
install_program(Dunmere NAME "无线点菜机管理（Dunmere）" WM_CLASS "无线点菜机管理" ARGS 0
  COMMENT "点菜机管理第三版：轮询串口基站的点菜机，菜谱下传，通讯测试")
install_program(Wendaro NAME "外网地址上报服务" WM_CLASS "Wendaro"
  COMMENT "定时向目录服务上报餐厅的外网地址")
install_program(Quillet NAME "Quillet 网络检测" WM_CLASS "Quillet"
  COMMENT "每秒 ping 一台主机，显示发包数、失败数和收包率")
install(TARGETS Ambrel LIBRARY DESTINATION lib)
