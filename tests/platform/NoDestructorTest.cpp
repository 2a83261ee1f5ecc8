#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NoDestructor.h"

namespace quorin::platform {
namespace {

struct CountsDestruction {
  explicit CountsDestruction(int& count) : count(count) {}
  ~CountsDestruction() { ++count; }
  int& count;
};

TEST(NoDestructorTest, LeavingTheScopeDoesNotDestroyTheObject) {
  int destroyed = 0;
  { NoDestructor<CountsDestruction> wrapper(destroyed); }
  EXPECT_EQ(destroyed, 0);
}

TEST(NoDestructorTest, ForwardsArgumentsAndBracedListsToTheConstructor) {
  static NoDestructor<std::string> repeated(3, 'x');
  static NoDestructor<std::vector<int>> listed({1, 2, 3});
  static const NoDestructor<std::string> copied(std::string("copied"));
  EXPECT_EQ(*repeated, "xxx");
  EXPECT_EQ(listed->size(), 3u);
  EXPECT_EQ(listed.get()->back(), 3);
  EXPECT_EQ(copied->size(), 6u);
}

class OnlyItsFriendMakesIt {
 public:
  static OnlyItsFriendMakesIt& shared() {
    static NoDestructor<OnlyItsFriendMakesIt> instance(5);
    return *instance;
  }
  std::string text;

 private:
  friend class NoDestructor<OnlyItsFriendMakesIt>;
  explicit OnlyItsFriendMakesIt(int n) : text(n, 'y') {}
};

TEST(NoDestructorTest, BuildsATypeWhosePrivateConstructorBefriendsIt) {
  EXPECT_EQ(OnlyItsFriendMakesIt::shared().text, "yyyyy");
  EXPECT_EQ(&OnlyItsFriendMakesIt::shared(), &OnlyItsFriendMakesIt::shared());
}

// Its destructor ends the process with code 3, so an exit code of 0 shows it never ran.
struct EndsProcessWhenDestroyed {
  ~EndsProcessWhenDestroyed() { std::_Exit(3); }
  int value = 7;
};

void exitAfterUsingWrapped() {
  static NoDestructor<EndsProcessWhenDestroyed> object;
  if (object->value == 7) std::exit(0);
}

void exitAfterUsingPlainStatic() {
  static EndsProcessWhenDestroyed object;
  if (object.value == 7) std::exit(0);
}

TEST(NoDestructorDeathTest, ProcessExitRunsThePlainStaticsDestructorButNotTheWrappedOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitAfterUsingWrapped(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exitAfterUsingPlainStatic(), testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace quorin::platform
