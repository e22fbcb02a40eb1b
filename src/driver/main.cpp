#include "driver/driver.hpp"

int main(int argc, char** argv) { return ko5::run_model(argc, argv); }
