#include "Application.h"

int main(int argc, char** argv) { return zendaroxMain(argc, argv); }
