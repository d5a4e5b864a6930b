#include "host/widget_host.h"

#include <iostream>

int main(int argc, char **argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return runWidgetHost(arguments, std::cout, std::cerr, platform::systemClock());
}
