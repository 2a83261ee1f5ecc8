#include "tools/service/media/MediaTimeline.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace quorin::service::media {
namespace {

// "HH:MM:SS" or "HH:MM:SS.mmm"; negative when the text is not a clock.
double clockSeconds(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t' ||
                           text.front() == '\r'))
    text.remove_prefix(1);
  double parts[3] = {0, 0, 0};
  std::size_t part = 0;
  double fraction = 0, scale = 0;
  bool digits = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
      if (scale > 0) {
        scale /= 10;
        fraction += (c - '0') * scale;
      } else {
        parts[part] = parts[part] * 10 + (c - '0');
        if (parts[part] > 1e6) return -1;
      }
    } else if (c == ':' && scale == 0 && part < 2) {
      ++part;
    } else if (c == '.' && part == 2 && scale == 0) {
      scale = 1;
    } else {
      break;
    }
  }
  if (!digits || part != 2) return -1;
  return parts[0] * 3600 + parts[1] * 60 + parts[2] + fraction;
}

std::string_view attribute(std::string_view tag, std::string_view name) {
  std::string key(" ");
  key.append(name).append("=\"");
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t begin = at + key.size();
  const std::size_t end = tag.find('"', begin);
  return end == std::string_view::npos ? std::string_view{} : tag.substr(begin, end - begin);
}

struct ScannedAdvert {
  std::string id;
  double duration = 0;
};
struct ScannedBreak {
  double offset = 0;
  std::vector<ScannedAdvert> adverts;
};

// A lenient reading of the breaks of a VMAP document: enough to colour the stream, never a
// judgement on the document (the SDK's own reader is what the tests hold to account).
std::vector<ScannedBreak> scanBreaks(std::string_view doc) {
  std::vector<ScannedBreak> out;
  std::size_t pos = 0;
  while ((pos = doc.find("<vmap:AdBreak", pos)) != std::string_view::npos) {
    const std::size_t tagEnd = doc.find('>', pos);
    if (tagEnd == std::string_view::npos) break;
    std::size_t end = doc.find("</vmap:AdBreak>", tagEnd);
    if (end == std::string_view::npos) end = doc.size();
    ScannedBreak b;
    b.offset = std::max(0.0, clockSeconds(attribute(doc.substr(pos, tagEnd - pos), "timeOffset")));
    const std::string_view body = doc.substr(tagEnd, end - tagEnd);
    std::size_t ad = 0;
    while ((ad = body.find("<Ad ", ad)) != std::string_view::npos) {
      const std::size_t adTagEnd = body.find('>', ad);
      if (adTagEnd == std::string_view::npos) break;
      std::size_t adEnd = body.find("</Ad>", adTagEnd);
      if (adEnd == std::string_view::npos) adEnd = body.size();
      ScannedAdvert a;
      const std::string_view id = attribute(body.substr(ad, adTagEnd - ad), "id");
      const std::size_t qu = id.find("_QU_");
      a.id = std::string(qu == std::string_view::npos ? id : id.substr(qu + 4));
      const std::string_view adBody = body.substr(adTagEnd, adEnd - adTagEnd);
      std::size_t d = adBody.find("<Duration>");
      if (d != std::string_view::npos) {
        std::string_view text = adBody.substr(d + 10);
        if (text.substr(0, 9) == "<![CDATA[") text.remove_prefix(9);
        a.duration = clockSeconds(text);
      }
      if (a.duration > 0) b.adverts.push_back(std::move(a));
      ad = adEnd;
    }
    if (!b.adverts.empty()) out.push_back(std::move(b));
    pos = end;
  }
  return out;
}

}  // namespace

std::size_t MediaTimeline::advertLook(const std::string& id, int position, int count) {
  for (std::size_t i = 1; i < looks_.size(); ++i) {
    const auto& l = looks_[i];
    if (l.id == id && l.position == position && l.count == count) return i;
  }
  looks_.push_back(MediaLook::forAdvert(looks_.size() - 1, id, position, count));
  return looks_.size() - 1;
}

MediaTimeline::MediaTimeline(const Scenario& scenario)
    : live_(scenario.kind == Scenario::Kind::Live),
      segmentDuration_(scenario.segmentDuration),
      schedule_(scenario) {
  looks_.push_back(MediaLook::content());
  if (live_) {
    for (const auto& b : scenario.breaks) {
      liveLooks_.emplace_back();
      for (std::size_t i = 0; i < b.adverts.size(); ++i)
        liveLooks_.back().push_back(advertLook(b.adverts[i].id, int(i + 1), int(b.adverts.size())));
    }
    return;
  }
  std::vector<ScannedBreak> breaks = scanBreaks(scenario.vmap);
  for (const auto& update : scenario.updates) {
    for (auto& b : scanBreaks(update)) breaks.push_back(std::move(b));
  }
  std::stable_sort(breaks.begin(), breaks.end(),
                   [](const auto& a, const auto& b) { return a.offset < b.offset; });
  for (const auto& b : breaks) {
    double t = b.offset;
    for (std::size_t i = 0; i < b.adverts.size(); ++i) {
      const std::size_t look = advertLook(b.adverts[i].id, int(i + 1), int(b.adverts.size()));
      spans_.push_back({t, t + b.adverts[i].duration, look});
      t += b.adverts[i].duration;
    }
  }
}

MediaTimeline::At MediaTimeline::at(double streamTime) const {
  // Frame times are multiples of 1/15 s held as doubles; a small allowance keeps a frame that
  // is meant to fall on a boundary on the later side of it.
  constexpr double kSlack = 1e-6;
  const double t = streamTime + kSlack;
  if (live_) {
    const auto index = static_cast<std::int64_t>(std::floor(t / segmentDuration_));
    if (const auto p = schedule_.placement(index)) {
      const double start = double(p->firstSegment) * segmentDuration_;
      return {liveLooks_[p->breakIndex][p->advertIndex],
              static_cast<std::int64_t>(std::floor(t - start))};
    }
  } else {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), t,
                               [](double v, const Span& s) { return v < s.start; });
    if (it != spans_.begin()) {
      --it;
      if (t < it->end) return {it->look, static_cast<std::int64_t>(std::floor(t - it->start))};
    }
  }
  return {0, static_cast<std::int64_t>(std::floor(std::max(0.0, t)))};
}

}  // namespace quorin::service::media
