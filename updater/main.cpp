/*
 * Hands the UTF-8 arguments to run_updater and returns its status.
 */
#include "updater/platform.h"
#include "updater/updater_main.h"

int main(int argc, char** argv) { return tav::updater::run_updater(tav::updater::program_arguments(argc, argv)); }
