/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * What the tests compare the driver's bus traffic as: one MDIO frame, and
 * one 32-bit register access the way the switch's SMI port takes it (two
 * address frames, upper half first, then two data frames), with the
 * flags the model's logs give a frame or an access that went wrong.
 *
 * The host suites decode the accesses from the model's frame log here
 * (decode()), by the SMI protocol and independently of the model's own
 * decoder, so a model that took a broken sequence for an access cannot
 * hide it.  The board's guest suite reads the fixture's text views
 * (parse_frame_log(), parse_access_log()).  Header only, standard C++20:
 * both builds include it.
 */
#ifndef QN_TESTS_SUPPORT_SWITCH_LOG_HPP
#define QN_TESTS_SUPPORT_SWITCH_LOG_HPP

#include "tests/support/switch_regs.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qnsw {

/* flags of a frame or an access in the model's logs */
inline constexpr std::uint8_t kFailed = 0x01;	/* fault injected */
inline constexpr std::uint8_t kDark = 0x02;	/* unpowered or in reset */
inline constexpr std::uint8_t kOutOfSeq = 0x04; /* broke into an access */

/* one MDIO frame as the bus carried it (a read: the value returned) */
struct Frame {
	bool write;
	unsigned phy;
	unsigned reg;
	std::uint16_t val;
	std::uint8_t flags = 0;

	bool operator==(const Frame &) const = default;
};

/* one decoded 32-bit register access as the switch saw it */
struct Access {
	bool write;
	std::uint32_t addr;
	std::uint32_t val;
	std::uint8_t flags = 0;

	bool operator==(const Access &) const = default;
};

inline Access R(std::uint32_t addr, std::uint32_t val)
{
	return {false, addr, val};
}

inline Access W(std::uint32_t addr, std::uint32_t val)
{
	return {true, addr, val};
}

inline std::string flag_text(std::uint8_t flags)
{
	std::string s;

	if (flags & kFailed)
		s += "!fail";
	if (flags & kDark)
		s += "!dark";
	if (flags & kOutOfSeq)
		s += "!seq";
	return s;
}

/* "W29.13=0x0008", with "!fail", "!dark", "!seq" for its flags */
inline std::string to_string(const Frame &f)
{
	char buf[32];

	std::snprintf(buf, sizeof(buf), "%c%u.%u=0x%04X", f.write ? 'W' : 'R',
		      f.phy, f.reg, static_cast<unsigned>(f.val));
	return buf + flag_text(f.flags);
}

/* "W 0x000F0004=0x00280004", with the flags as for a frame */
inline std::string to_string(const Access &a)
{
	char buf[32];

	std::snprintf(buf, sizeof(buf), "%c 0x%08X=0x%08X", a.write ? 'W' : 'R',
		      a.addr, a.val);
	return buf + flag_text(a.flags);
}

inline std::ostream &operator<<(std::ostream &os, const Frame &f)
{
	return os << to_string(f);
}

inline std::ostream &operator<<(std::ostream &os, const Access &a)
{
	return os << to_string(a);
}

/*
 * The accesses a frame sequence makes at the SMI port.  Frames the switch
 * did not see (dark) and frames to another address or register leave the
 * access in progress alone; a frame that does not fit the step the access
 * is at gives it up, logged with kOutOfSeq, and starts the next one if it
 * can.  A failed frame flags its access.  A read's value is what its two
 * data frames carried.
 */
inline std::vector<Access> decode(std::span<const Frame> frames)
{
	enum Step {
		Idle,
		WAddrLo,
		WDataHi,
		WDataLo,
		RAddrLo,
		RDataHi,
		RDataLo
	};
	std::vector<Access> out;
	Step step = Idle;
	Access cur{};

	auto fits = [](Step s, const Frame &f) {
		switch (s) {
		case Idle:
			return f.write &&
			       (f.reg == kSmiWriteAddr || f.reg == kSmiReadAddr);
		case WAddrLo:
			return f.write && f.reg == kSmiWriteAddr;
		case WDataHi:
		case WDataLo:
			return f.write && f.reg == kSmiWriteData;
		case RAddrLo:
			return f.write && f.reg == kSmiReadAddr;
		default:
			return !f.write && f.reg == kSmiReadData;
		}
	};

	for (const Frame &f : frames) {
		if ((f.flags & kDark) || f.phy != kSmiPhy ||
		    f.reg < kSmiWriteAddr || f.reg > kSmiReadData)
			continue;
		if (!fits(step, f)) {
			if (step != Idle) {
				cur.flags |= kOutOfSeq;
				out.push_back(cur);
				step = Idle;
			}
			if (!fits(Idle, f))
				continue;
		}
		if (f.flags & kFailed)
			cur.flags |= kFailed;
		switch (step) {
		case Idle:
			cur = {f.reg == kSmiWriteAddr, std::uint32_t{f.val} << 16,
			       0, static_cast<std::uint8_t>(f.flags & kFailed)};
			step = cur.write ? WAddrLo : RAddrLo;
			break;
		case WAddrLo:
		case RAddrLo:
			cur.addr |= f.val;
			step = step == WAddrLo ? WDataHi : RDataHi;
			break;
		case WDataHi:
		case RDataHi:
			cur.val = std::uint32_t{f.val} << 16;
			step = step == WDataHi ? WDataLo : RDataLo;
			break;
		default:
			cur.val |= f.val;
			out.push_back(cur);
			step = Idle;
			break;
		}
	}
	return out;
}

namespace detail {

/* a number as the fixture prints it (decimal, or hex with 0x) */
inline std::optional<unsigned long> number(const std::string &word)
{
	char *end = nullptr;
	unsigned long v = std::strtoul(word.c_str(), &end, 0);

	if (word.empty() || *end != '\0')
		return std::nullopt;
	return v;
}

}  // namespace detail

/*
 * The fixture's frame view, "index R|W phy reg value flags" a line, as
 * records; parsing stops at the first line that does not read so.
 */
inline std::vector<Frame> parse_frame_log(std::string_view text)
{
	std::istringstream in{std::string(text)};
	std::vector<Frame> out;
	std::string index, kind, phy, reg, val, flags;

	while (in >> index >> kind >> phy >> reg >> val >> flags) {
		auto p = detail::number(phy), r = detail::number(reg);
		auto v = detail::number(val), fl = detail::number(flags);

		if ((kind != "R" && kind != "W") || !p || !r || !v || !fl)
			break;
		out.push_back({kind == "W", static_cast<unsigned>(*p),
			       static_cast<unsigned>(*r),
			       static_cast<std::uint16_t>(*v),
			       static_cast<std::uint8_t>(*fl)});
	}
	return out;
}

/* the fixture's access view, "index R|W address value flags" a line */
inline std::vector<Access> parse_access_log(std::string_view text)
{
	std::istringstream in{std::string(text)};
	std::vector<Access> out;
	std::string index, kind, addr, val, flags;

	while (in >> index >> kind >> addr >> val >> flags) {
		auto a = detail::number(addr), v = detail::number(val);
		auto fl = detail::number(flags);

		if ((kind != "R" && kind != "W") || !a || !v || !fl)
			break;
		out.push_back({kind == "W", static_cast<std::uint32_t>(*a),
			       static_cast<std::uint32_t>(*v),
			       static_cast<std::uint8_t>(*fl)});
	}
	return out;
}

}  // namespace qnsw

#endif /* QN_TESTS_SUPPORT_SWITCH_LOG_HPP */
