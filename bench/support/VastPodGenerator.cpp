#include "bench/support/VastPodGenerator.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace quorin::bench {
namespace {

// A fixed linear congruential sequence: the identifiers look random but never change.
class Sequence {
 public:
  explicit Sequence(std::uint64_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::string hex(std::size_t digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digits);
    while (text.size() < digits) text.push_back(kDigits[next() & 15]);
    return text;
  }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 12> kTrackingEvents = {
    "creativeView", "start",  "firstQuartile", "midpoint", "thirdQuartile", "complete",
    "mute",         "unmute", "pause",         "resume",   "fullscreen",    "close"};

// The shape of a real ad server's tracking URL: a long query of identifiers and flags, with
// the cache-busting macro escaped as servers send it.
std::string trackingUrl(Sequence& sequence, std::string_view host, std::string_view path,
                        bool escapedAmpersands) {
  const std::string_view amp = escapedAmpersands ? "&amp;" : "&";
  std::string url = "https://";
  url.append(host).append("/").append(path).append("?aid=").append(sequence.hex(32));
  url.append(amp).append("cf=short_form").append(amp).append("dcid=").append(sequence.hex(32));
  url.append(amp).append("loc=").append(sequence.hex(48));
  url.append(amp).append("pid=").append(sequence.hex(32));
  url.append(amp).append("rnd=%5BCACHEBUSTING%5D");
  url.append(amp).append("tid=").append(sequence.hex(32));
  url.append(amp).append("sig=").append(sequence.hex(40));
  url.append(amp).append("tt=p").append(amp).append("ua=%5Bua%5D");
  return url;
}

class Writer {
 public:
  Writer(std::string& out, bool cdata) : out_(out), cdata_(cdata) {}

  // <name attributes>URL</name>, the URL in CDATA or as escaped text.
  void urlElement(std::string_view name, std::string_view attributes, Sequence& sequence,
                  std::string_view host, std::string_view path) {
    out_.append("<").append(name);
    if (!attributes.empty()) out_.append(" ").append(attributes);
    out_.append(">");
    if (cdata_) {
      out_.append("<![CDATA[").append(trackingUrl(sequence, host, path, false)).append("]]>");
    } else {
      out_.append(trackingUrl(sequence, host, path, true));
    }
    out_.append("</").append(name).append(">\n");
  }

  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool cdata_;
};

void appendAdvert(std::string& out, std::size_t index, Sequence& sequence) {
  const std::string number = std::to_string(index + 1);
  Writer writer(out, index % 2 == 0);
  out.append("<Ad id=\"")
      .append(sequence.hex(12))
      .append("_QU_")
      .append(number)
      .append("\" sequence=\"");
  out.append(number).append(
      "\">\n<InLine>\n<AdSystem version=\"4.2\">Example Ad Server</AdSystem>\n");
  out.append("<AdTitle>Pod advert ").append(number).append("</AdTitle>\n");
  out.append("<Description>A thirty second linear advert of the generated pod</Description>\n");
  writer.urlElement("Error", "", sequence, "err.ads.example.net", "vast/error");
  writer.urlElement("Impression", "id=\"primary\"", sequence, "imp.ads.example.net",
                    "vast/impression");
  writer.urlElement("Impression", "id=\"verify\"", sequence, "verify.example.org", "beacon/imp");
  out.append("<Pricing model=\"cpm\" currency=\"EUR\">12.50</Pricing>\n<Creatives>\n");
  out.append("<Creative id=\"")
      .append(sequence.hex(10))
      .append("\" AdID=\"")
      .append(sequence.hex(8));
  out.append("\" sequence=\"1\">\n<Linear>\n<Duration>00:00:30.000</Duration>\n<TrackingEvents>\n");
  for (const auto event : kTrackingEvents) {
    writer.urlElement("Tracking", "event=\"" + std::string(event) + "\"", sequence,
                      "track.ads.example.net", "vast/event/" + std::string(event));
  }
  out.append("</TrackingEvents>\n<VideoClicks>\n");
  writer.urlElement("ClickThrough", "", sequence, "www.advertiser.example.com", "landing");
  writer.urlElement("ClickTracking", "", sequence, "click.ads.example.net", "vast/click");
  writer.urlElement("ClickTracking", "", sequence, "verify.example.org", "beacon/click");
  out.append("</VideoClicks>\n<MediaFiles>\n");
  static constexpr std::array<std::pair<int, int>, 6> kRenditions = {
      {{400, 360}, {800, 480}, {1200, 540}, {2000, 720}, {3500, 1080}, {6000, 2160}}};
  for (const auto& [bitrate, height] : kRenditions) {
    const std::string attributes = "delivery=\"progressive\" type=\"video/mp4\" bitrate=\"" +
                                   std::to_string(bitrate) + "\" width=\"" +
                                   std::to_string(height * 16 / 9) + "\" height=\"" +
                                   std::to_string(height) + "\"";
    writer.urlElement("MediaFile", attributes, sequence, "cdn.ads.example.net",
                      "media/" + std::to_string(height) + "p.mp4");
  }
  out.append("</MediaFiles>\n<Icons>\n");
  for (int icon = 0; icon < 2; ++icon) {
    out.append("<Icon program=\"AdChoices").append(std::to_string(icon));
    out.append(
        "\" width=\"77\" height=\"15\" xPosition=\"right\" yPosition=\"top\" duration=\"00:00:10\">\n");
    writer.urlElement("StaticResource", "creativeType=\"image/png\"", sequence,
                      "static.ads.example.net", "icons/adchoices.png");
    out.append("<IconClicks>\n");
    writer.urlElement("IconClickThrough", "", sequence, "privacy.example.com", "adchoices");
    writer.urlElement("IconClickTracking", "", sequence, "track.ads.example.net",
                      "vast/icon/click");
    out.append("</IconClicks>\n");
    writer.urlElement("IconViewTracking", "", sequence, "track.ads.example.net", "vast/icon/view");
    out.append("</Icon>\n");
  }
  out.append(
      "</Icons>\n</Linear>\n<CreativeExtensions>\n<CreativeExtension type=\"application/json\">");
  out.append("<![CDATA[{\"placement\":\"")
      .append(sequence.hex(24))
      .append("\",\"skippable\":false}]]>");
  out.append(
      "</CreativeExtension>\n</CreativeExtensions>\n</Creative>\n</Creatives>\n<Extensions>\n");
  for (int extension = 0; extension < 4; ++extension) {
    out.append("<Extension type=\"waterfall\" fallback_index=\"")
        .append(std::to_string(extension))
        .append("\">");
    out.append("<Data key=\"")
        .append(sequence.hex(16))
        .append("\">")
        .append(sequence.hex(96))
        .append("</Data>");
    out.append("</Extension>\n");
  }
  out.append("</Extensions>\n</InLine>\n</Ad>\n");
}

}  // namespace

std::string generatedVastPod(std::size_t adverts) {
  Sequence sequence(0x5eed0f0dull + adverts);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VAST version=\"3.0\">\n";
  out.reserve(adverts * 15000 + 64);
  for (std::size_t i = 0; i < adverts; ++i) appendAdvert(out, i, sequence);
  out.append("</VAST>\n");
  return out;
}

}  // namespace quorin::bench
