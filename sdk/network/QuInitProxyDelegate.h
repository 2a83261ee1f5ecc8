// What a proxy tells its owner: the tags of the first master playlist that the player loaded
// through it. Called on the main thread.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace quorin {

class QuInitProxy;

class QuInitProxyDelegate {
 public:
  using Metadata = std::map<std::string, std::string>;

  virtual ~QuInitProxyDelegate() = default;
  // `metadata` maps each tag name of the adapted playlist to its value.
  virtual void quInitProxy(const std::shared_ptr<QuInitProxy>& proxy, const Metadata& metadata) = 0;
};

}  // namespace quorin
