#include <string>
#include <vector>

#include "driver/driver.h"

int main(int argc, char** argv) {
  return dorvane::RunGateway(std::vector<std::string>(argv + 1, argv + argc));
}
