#include "host/widget_host.h"

#include <iostream>

int main(int argc, char **argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return vornic::host::runWidgetHost(arguments, std::cout, std::cerr, vornic::clock::systemClock());
}
