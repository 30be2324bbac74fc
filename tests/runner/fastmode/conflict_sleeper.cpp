// Stands in for another program in the conflict tests: it only waits, under whatever name it was
// copied to, until it is ended (at most a minute).
#include <chrono>
#include <thread>

int main() {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
