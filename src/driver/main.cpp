// Entry point: the whole run is run_model.
#include "driver/driver.hpp"

int main(int argc, char** argv) { return ko5::run_model(argc, argv); }
