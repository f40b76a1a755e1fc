#include "abi_check.h"
// Placeholder until the suite lands.
int main() { return 1; }
