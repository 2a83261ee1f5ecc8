#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/KeyValueObserving.h"

namespace quorin::platform {
namespace {

class Item : public KeyValueObservable {
 public:
  void setStatus(int status) {
    status_ = status;
    didChangeValueForKey("status");
  }

 protected:
  std::any valueForKeyPath(const std::string& keyPath) const override {
    if (keyPath == "status") return status_;
    return {};
  }

 private:
  int status_ = 0;
};

struct Recorder : KeyValueObserver {
  struct Seen {
    std::string keyPath;
    const void* object;
    bool hasNew;
    int value;
    void* context;
  };
  std::vector<Seen> seen;
  void observeValueForKeyPath(const std::string& keyPath, const void* object,
                              const KeyValueChange& change, void* context) override {
    const int* v = std::any_cast<int>(&change.newValue);
    seen.push_back({keyPath, object, v != nullptr, v ? *v : -1, context});
  }
};

TEST(KeyValueObservingTest, InitialAndNewOptionsWithContext) {
  Item item;
  item.setStatus(3);
  auto observer = std::make_shared<Recorder>();
  int token = 0;
  item.addObserver(observer, "status", KeyValueObservingOptionNew | KeyValueObservingOptionInitial,
                   &token);
  ASSERT_EQ(observer->seen.size(), 1u) << "initial report during registration";
  EXPECT_EQ(observer->seen[0].value, 3);
  EXPECT_EQ(observer->seen[0].context, &token);
  EXPECT_EQ(observer->seen[0].object, &item);

  item.setStatus(5);
  ASSERT_EQ(observer->seen.size(), 2u);
  EXPECT_EQ(observer->seen[1].keyPath, "status");
  EXPECT_EQ(observer->seen[1].value, 5);

  auto plain = std::make_shared<Recorder>();
  item.addObserver(plain, "status", 0, nullptr);
  item.setStatus(6);
  ASSERT_EQ(plain->seen.size(), 1u);
  EXPECT_FALSE(plain->seen[0].hasNew) << "without the new option the change has no value";
}

TEST(KeyValueObservingTest, RemovedOrDestroyedObserversHearNothing) {
  Item item;
  auto removed = std::make_shared<Recorder>();
  auto destroyed = std::make_shared<Recorder>();
  int token = 0;
  item.addObserver(removed, "status", KeyValueObservingOptionNew, &token);
  item.addObserver(destroyed, "status", KeyValueObservingOptionNew, nullptr);
  item.removeObserver(removed.get(), "status", &token);
  std::weak_ptr<Recorder> weak = destroyed;
  destroyed.reset();
  item.setStatus(1);
  EXPECT_TRUE(removed->seen.empty());
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace quorin::platform
