#include "discsift.h"

int main(int argc, char** argv) { return discsift::run(argc, argv); }
