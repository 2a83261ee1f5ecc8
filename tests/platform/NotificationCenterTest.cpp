#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NotificationCenter.h"

namespace quorin::platform {
namespace {

TEST(NotificationCenterTest, SenderFilterAndUserInfo) {
  NotificationCenter center;
  int senderA = 0, senderB = 0;
  std::vector<std::string> heard;
  center.addObserver(&heard, "Ping", &senderA, [&](const Notification& n) {
    heard.push_back("onlyA:" + *n.value<std::string>("who"));
  });
  center.addObserver(&heard, "Ping", nullptr, [&](const Notification& n) {
    heard.push_back("any:" + *n.value<std::string>("who"));
    EXPECT_EQ(n.value<int>("who"), nullptr) << "a value of another type is absent";
  });
  center.post("Ping", &senderA, {{"who", std::string("A")}});
  center.post("Ping", &senderB, {{"who", std::string("B")}});
  center.post("Other", &senderA, {{"who", std::string("A")}});
  EXPECT_EQ(heard, (std::vector<std::string>{"onlyA:A", "any:A", "any:B"}));
}

TEST(NotificationCenterTest, RemovalByNameAndSenderAndAll) {
  NotificationCenter center;
  int sender = 0, observer = 0;
  int pings = 0, pongs = 0;
  center.addObserver(&observer, "Ping", &sender, [&](const Notification&) { ++pings; });
  center.addObserver(&observer, "Pong", nullptr, [&](const Notification&) { ++pongs; });
  center.removeObserver(&observer, "Ping", nullptr);
  center.post("Ping", &sender);
  center.post("Pong", &sender);
  center.removeObserver(&observer);
  center.post("Pong", &sender);
  EXPECT_EQ(pings, 0);
  EXPECT_EQ(pongs, 1);
}

TEST(NotificationCenterTest, HandlersMayPostRegisterAndRemoveDuringDelivery) {
  NotificationCenter center;
  int first = 0, second = 0, late = 0, nested = 0;
  center.addObserver(&first, "N", nullptr, [&](const Notification&) {
    ++first;
    center.removeObserver(&second);  // removed mid-delivery: not called from now on
    center.addObserver(&late, "N", nullptr, [&](const Notification&) { ++late; });
    if (first == 1) center.post("Nested", nullptr);
  });
  center.addObserver(&second, "N", nullptr, [&](const Notification&) { ++second; });
  center.addObserver(&nested, "Nested", nullptr, [&](const Notification&) { ++nested; });

  center.post("N", nullptr);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(late, 0) << "a registration made during delivery first hears the next post";
  EXPECT_EQ(nested, 1);
  center.post("N", nullptr);
  EXPECT_EQ(late, 1);
}

TEST(NotificationCenterTest, ConcurrentRegistrationAndPosting) {
  NotificationCenter center;
  std::atomic<int> heard{0};
  std::vector<std::thread> threads;
  std::vector<int> observers(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        center.addObserver(&observers[i], "N", nullptr, [&](const Notification&) { ++heard; });
        center.post("N", nullptr);
        center.removeObserver(&observers[i]);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GE(heard.load(), 8 * 200) << "every post reaches at least its own registration";
}

}  // namespace
}  // namespace quorin::platform
