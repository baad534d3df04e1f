/*
 * Prepares the process, then runs the tool and returns its status.
 */
#include "discsift.h"
#include "process.h"

int main(int argc, char** argv) {
    discsift::prepareProcess();
    return discsift::run(argc, argv);
}
