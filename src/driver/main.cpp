#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/stop_signal.h"

int main(int argc, char** argv) {
  dorvane::InstallStopSignals();
  return dorvane::RunGateway(std::vector<std::string>(argv + 1, argv + argc));
}
