#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

// The app's benchmarks run in an event loop, with the sealed store's key and the preferences
// kept out of the user's own folders.
int main(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, home.path().toUtf8());
    qputenv("HALVENOR_TEST", "1");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
