/*
 * Hands the arguments, less the program name, to CheckMain.
 */
#include <string>
#include <vector>

#include "check/check.h"

int main(int argc, char** argv) {
  return dorvane::CheckMain(std::vector<std::string>(argv + 1, argv + argc));
}
