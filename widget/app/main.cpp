/*
 * Passes the arguments after the program name, with the standard streams, to runAgendaWidget.
 */
#include "widget/app/command_line.h"

#include <iostream>

int main(int argc, char **argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return vornic::app::runAgendaWidget(arguments, std::cout, std::cerr,
                                      vornic::clock::systemClock());
}
