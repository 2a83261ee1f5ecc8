#include "sdk/model/QUAdBreak.h"

namespace quorin {

bool QUAdBreak::isActive() const {
  for (const auto& advert : advertArray_) {
    if (advert && advert->isActive()) return true;
  }
  return false;
}

void QUAdBreak::activateMedia() {
  for (const auto& advert : advertArray_) {
    if (advert) advert->setIsActive(true);
  }
}

void QUAdBreak::deactivateMedia() {
  for (const auto& advert : advertArray_) {
    if (advert) advert->setIsActive(false);
  }
}

std::shared_ptr<QUAdvert> QUAdBreak::currentAdvert(double time) const {
  for (const auto& advert : advertArray_) {
    if (advert && advert->start() <= time && time < advert->end()) return advert;
  }
  return nullptr;
}

std::vector<std::shared_ptr<QNAdvert>> QUAdBreak::adverts() const {
  return {advertArray_.begin(), advertArray_.end()};
}

void QUAdBreak::setAdBreakActive(bool active) {
  if (active) {
    activateMedia();
  } else {
    deactivateMedia();
  }
}

}  // namespace quorin
