/*
 * Sets an event in this process and expects a child waiting on it to exit 0; also checks the
 * semaphore's file mode and a refused name.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <random>
#include <string>

#include "platform/errors.h"
#include "platform/named_event.h"
#include "platform/posix/probe_process.h"

namespace {

using platform::named_event::NamedEvent;

TEST(NamedEventPosix, AnotherProcessEndsOnTheSignalAndTheSemaphoreIsOwnerOnly) {
    std::random_device random;
    const std::string id = "halvenor-test-" + std::to_string(random());
    const std::u16string name = u"Global\\" + std::u16string(id.begin(), id.end());
    auto event = NamedEvent::Create(name);
    ASSERT_TRUE(event) << platform::errors::Last();

    // Linux shows a POSIX semaphore as sem.NAME in /dev/shm, here without the Global prefix.
    struct stat info {};
    ASSERT_EQ(stat(("/dev/shm/sem." + id).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Probe waiter({"event", "Global\\" + id});
    ASSERT_TRUE(waiter.started());
    // Reading "open" first means the child holds the event before it is set.
    ASSERT_EQ(waiter.ReadLine(), "open");
    ASSERT_TRUE(event->Set());
    const int status = waiter.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // A semaphore name can hold no slash past its leading one.
    EXPECT_FALSE(NamedEvent::Create(u"Global\\a/b"));
    EXPECT_EQ(platform::errors::Last(), platform::errors::kInvalidName);
}

}  // namespace
