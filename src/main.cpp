/*
 * Hands the command-line arguments to the shell and exits with its return code.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { return vq::shell::run(argc, argv); }
