#include "run_driver.h"

int main(int argc, char* argv[]) { return tallyset::runRenumber(argc, argv); }
