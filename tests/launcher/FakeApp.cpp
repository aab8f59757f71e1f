// Stands in for the app in the helper's tests: records that it was started.
#include <cstdlib>
#include <fstream>

int main() {
    if (const char* record = std::getenv("VL_FAKE_APP_RECORD")) std::ofstream(record, std::ios::app) << "started\n";
    return 0;
}
