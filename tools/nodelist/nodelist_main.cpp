// dorvane-nodelist's entry: the stop signals, then the run on the real disk.
#include <iostream>
#include <string>
#include <vector>

#include "nodelist/nodelist_run.h"
#include "platform/stop_signal.h"

int main(int argc, char** argv) {
  dorvane::InstallStopSignals();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return dorvane::NodelistMain(dorvane::RealDisk(), args, std::cout, std::cerr);
}
