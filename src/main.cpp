// The program: the console front end with the counting routine.

#include "console.h"
#include "count_runs.h"

int main() { return subarray_product::run_console(subarray_product::count_with_trailing_zeros); }
