// The stream kinds a host application can ask the plug-in to play; each selects the kind of
// session the plug-in requests. Cases compare by identity and hash by their ordinal.
#pragma once

namespace quorin {

enum class QuorinStreamType {
  VOD,  // on-demand
  Live,
  NonLinear,     // start-over: a live event watched from its beginning
  NoTargetType,  // no session is requested
};

}  // namespace quorin
