// relayden-instance-probe FOLDER [--exit | --resign MS]: claims the one instance in
// FOLDER and prints "primary", "secondary" or "alone". A primary waits for a reopen
// request, prints "reopened" and ends (or ends at once with --exit, or quits as the
// application does with --resign: stops answering, holds the lock MS longer, ends).
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/ui/SingleInstance.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2) return 2;
    relayden::SingleInstance instance(argv[1]);
    auto role = instance.claim();
    const char* names[] = {"primary", "secondary", "alone"};
    std::printf("%s\n", names[static_cast<int>(role)]);
    std::fflush(stdout);
    if (role != relayden::SingleInstance::Role::Primary || (argc > 2 && std::string(argv[2]) == "--exit")) return 0;
    if (argc > 3 && std::string(argv[2]) == "--resign") {
        instance.resign();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[3])));
        return 0;
    }
    QObject::connect(&instance, &relayden::SingleInstance::reopenRequested, [] {
        std::printf("reopened\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
    return application.exec();
}
