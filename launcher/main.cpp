#include "Constants.h"

// The helper that the login item starts. Marking a login start and starting
// the app hidden come with the launch-at-login work; until then it exits.
int main() { return 0; }
