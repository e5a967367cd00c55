#include "main.h"

int main() {
  return orvelta::program_main();
}
