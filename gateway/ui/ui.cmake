# Qt window layer and the Orvane executable
