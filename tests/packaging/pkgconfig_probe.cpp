// Built by the packaging test with nothing but `pkg-config --cflags --libs quorin` against an
// installed SDK: the include prefixes, the library order and the dependencies must all be in
// the module for this to compile, link and run.
#include <cstdio>

#include "hostplayer/Id3Tag.h"
#include "platform/MainLoop.h"
#include "sdk/session/QNSessionProperties.h"
#include "sdk/session/QNTimedMetadata.h"

int main() {
  quorin::QNSessionProperties properties;
  auto tag = quorin::QNTimedMetadata::initWithMediaId("advert-1", 1, 5, "S", 0.0, 10.0);
  const bool mainThread = quorin::platform::MainLoop::isMainThread();
  std::printf("timeout %.1f, tag %s, main thread %s\n", properties.timeout(),
              tag ? "made" : "refused", mainThread ? "yes" : "no");
  return tag && mainThread ? 0 : 1;
}
