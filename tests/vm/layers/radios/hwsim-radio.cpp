// The VM test's simulated radios: makes and removes single mac80211_hwsim
// radios over the driver's generic netlink family, which Debian has no tool
// for. Built statically on the host by tests/vm/run.sh and run in the guest
// only.
//
//   hwsim-radio new NAME MAC [novif]   a radio whose wiphy is NAME and whose
//                                      permanent address is MAC; "novif":
//                                      without its first interface
//   hwsim-radio del NAME               removes the radio NAME (exit 2: none)
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// drivers/net/wireless/virtual/mac80211_hwsim.h
constexpr std::uint8_t kCmdNewRadio = 4;
constexpr std::uint8_t kCmdDelRadio = 5;
constexpr std::uint16_t kAttrRadioName = 17;
constexpr std::uint16_t kAttrNoVif = 18;
constexpr std::uint16_t kAttrPermAddr = 22;

// A netlink message under construction: header, generic header, attributes.
struct Message {
  std::vector<unsigned char> bytes;

  void put(const void* data, std::size_t size) {
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
    bytes.resize(NLMSG_ALIGN(bytes.size()), 0);
  }
  void attribute(std::uint16_t type, const void* data, std::size_t size) {
    nlattr header{};
    header.nla_type = type;
    header.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
    bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&header),
                 reinterpret_cast<const unsigned char*>(&header) + sizeof header);
    bytes.resize(bytes.size() + NLA_HDRLEN - sizeof header, 0);
    if (size > 0)
      put(data, size);
  }
};

Message start(std::uint16_t family, std::uint8_t command) {
  Message message;
  nlmsghdr header{};
  header.nlmsg_type = family;
  header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  header.nlmsg_seq = 1;
  message.put(&header, sizeof header);
  genlmsghdr generic{};
  generic.cmd = command;
  generic.version = 1;
  message.put(&generic, sizeof generic);
  return message;
}

// Sends `message` and returns the kernel's answer: the error (or, for a new
// radio, the radio's number) of its acknowledgement; -EIO when none came.
// `reply` gets the first non-error message, for the family lookup.
int exchange(int sock, Message message, std::vector<unsigned char>* reply) {
  auto* header = reinterpret_cast<nlmsghdr*>(message.bytes.data());
  header->nlmsg_len = static_cast<std::uint32_t>(message.bytes.size());
  if (::send(sock, message.bytes.data(), message.bytes.size(), 0) < 0)
    return -errno;
  std::vector<unsigned char> buffer(16384);
  for (int round = 0; round < 8; ++round) {
    const ssize_t got = ::recv(sock, buffer.data(), buffer.size(), 0);
    if (got < 0)
      return -errno;
    auto length = static_cast<unsigned>(got);
    for (auto* part = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(part, length);
         part = NLMSG_NEXT(part, length)) {
      if (part->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(part));
        return error->error;
      }
      if (reply != nullptr && reply->empty())
        reply->assign(reinterpret_cast<unsigned char*>(part),
                      reinterpret_cast<unsigned char*>(part) + part->nlmsg_len);
    }
  }
  return -EIO;
}

// The number of generic netlink family `name`, or a negative error.
int family_id(int sock, const std::string& name) {
  Message message = start(GENL_ID_CTRL, CTRL_CMD_GETFAMILY);
  message.attribute(CTRL_ATTR_FAMILY_NAME, name.c_str(), name.size() + 1);
  std::vector<unsigned char> reply;
  const int error = exchange(sock, message, &reply);
  if (error < 0)
    return error;
  if (reply.size() < NLMSG_HDRLEN + GENL_HDRLEN)
    return -EIO;
  std::size_t offset = NLMSG_HDRLEN + GENL_HDRLEN;
  while (offset + NLA_HDRLEN <= reply.size()) {
    nlattr attribute{};
    std::memcpy(&attribute, reply.data() + offset, sizeof attribute);
    if (attribute.nla_len < NLA_HDRLEN || offset + attribute.nla_len > reply.size())
      break;
    if (attribute.nla_type == CTRL_ATTR_FAMILY_ID && attribute.nla_len >= NLA_HDRLEN + 2) {
      std::uint16_t id = 0;
      std::memcpy(&id, reply.data() + offset + NLA_HDRLEN, sizeof id);
      return id;
    }
    offset += NLA_ALIGN(attribute.nla_len);
  }
  return -ENOENT;
}

bool parse_mac(const std::string& text, unsigned char (&mac)[6]) {
  unsigned values[6] = {};
  char end = 0;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &values[0], &values[1], &values[2],
                  &values[3], &values[4], &values[5], &end) != 6)
    return false;
  for (int i = 0; i < 6; ++i)
    mac[i] = static_cast<unsigned char>(values[i]);
  return true;
}

int usage() {
  std::fputs("usage: hwsim-radio new NAME MAC [novif] | hwsim-radio del NAME\n", stderr);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool create = args.size() >= 3 && args.size() <= 4 && args[0] == "new" &&
                      (args.size() == 3 || args[3] == "novif");
  const bool remove = args.size() == 2 && args[0] == "del";
  unsigned char mac[6] = {};
  if ((!create && !remove) || (create && !parse_mac(args[2], mac)))
    return usage();
  const int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
  if (sock < 0) {
    std::perror("hwsim-radio: netlink socket");
    return 1;
  }
  timeval limit{5, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const int family = family_id(sock, "MAC80211_HWSIM");
  if (family < 0) {
    std::fprintf(stderr, "hwsim-radio: no MAC80211_HWSIM family (is mac80211_hwsim loaded?): %s\n",
                 std::strerror(-family));
    ::close(sock);
    return 1;
  }
  const std::string& name = args[1];
  Message message = start(static_cast<std::uint16_t>(family), create ? kCmdNewRadio : kCmdDelRadio);
  message.attribute(kAttrRadioName, name.c_str(), name.size() + 1);
  if (create) {
    message.attribute(kAttrPermAddr, mac, sizeof mac);
    if (args.size() == 4)
      message.attribute(kAttrNoVif, nullptr, 0);
  }
  const int answer = exchange(sock, message, nullptr);
  ::close(sock);
  if (answer < 0) {
    std::fprintf(stderr, "hwsim-radio: %s %s: %s\n", args[0].c_str(), name.c_str(),
                 std::strerror(-answer));
    return remove && answer == -ENODEV ? 2 : 1;
  }
  if (create)
    std::printf("%d\n", answer);
  return 0;
}
