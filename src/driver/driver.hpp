// The program: start-up, time loop and orderly end.
#pragma once

namespace ko5 {

int run_model(int argc, char** argv);

}  // namespace ko5
