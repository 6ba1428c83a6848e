/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * libqn7360 for C++20: the C API of qn7360.h with an RAII handle, value
 * types and std::span for batches.  Every call comes in two forms: one
 * that throws qn7360::error (a std::system_error whose what() is the
 * library's message) when given no std::error_code, and one that, given a
 * pointer to one, sets it instead and throws nothing but std::bad_alloc.
 * A Chip that holds no handle (default-constructed, moved from) fails
 * every call with EINVAL.  The thread rules are the C API's: a Chip may
 * be used from any number of threads at once, a span of operations given
 * to run() by one at a time.  Header only: the library's ABI is its C API.
 */
#ifndef QN7360_QN7360_HPP
#define QN7360_QN7360_HPP

/* said first, before the first C++20 name fails somewhere inside */
#if !defined(__cplusplus) || __cplusplus < 202002L
#error "qn7360.hpp needs C++20 (-std=c++20); from C or older C++, include qn7360.h"
#else

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "qn7360/qn7360.h"

namespace qn7360 {

class error : public std::system_error {
public:
	error(int err, std::string message)
		: std::system_error(err, std::generic_category()),
		  message_(std::move(message))
	{
	}
	const char *what() const noexcept override { return message_.c_str(); }

private:
	std::string message_;
};

namespace detail {

/* r from a C call: true when it succeeded, else ec set or an error thrown */
inline bool check(int r, std::error_code *ec)
{
	if (r >= 0) {
		if (ec)
			ec->clear();
		return true;
	}
	if (ec) {
		*ec = std::error_code(-r, std::generic_category());
		return false;
	}
	throw error(-r, qn7360_last_error());
}

}  // namespace detail

/* the message of this thread's last failure, as qn7360ctl shows it */
inline std::string last_error()
{
	return qn7360_last_error();
}

using Op = qn7360_op;

inline constexpr Op make_op(std::uint8_t kind, unsigned int phy,
			    std::uint32_t reg, std::uint32_t val,
			    std::uint32_t mask)
{
	Op o{};

	o.kind = kind;
	o.phy = static_cast<std::uint8_t>(phy);
	o.reg = reg;
	o.val = val;
	o.mask = mask;
	return o;
}
inline constexpr Op reg_read(std::uint32_t addr)
{
	return make_op(QN7360_REG_READ, 0, addr, 0, 0);
}
inline constexpr Op reg_write(std::uint32_t addr, std::uint32_t val)
{
	return make_op(QN7360_REG_WRITE, 0, addr, val, 0);
}
/* register = (old & ~mask) | (val & mask); the result is the old value */
inline constexpr Op reg_update(std::uint32_t addr, std::uint32_t mask,
			       std::uint32_t val)
{
	return make_op(QN7360_REG_UPDATE, 0, addr, val & mask, mask);
}
inline constexpr Op phy_read(unsigned int phy, unsigned int reg)
{
	return make_op(QN7360_PHY_READ, phy, reg, 0, 0);
}
inline constexpr Op phy_write(unsigned int phy, unsigned int reg,
			      std::uint16_t val)
{
	return make_op(QN7360_PHY_WRITE, phy, reg, val, 0);
}
inline constexpr Op phy_ext_read(unsigned int phy, unsigned int ereg)
{
	return make_op(QN7360_PHY_EXT_READ, phy, ereg, 0, 0);
}
inline constexpr Op phy_ext_write(unsigned int phy, unsigned int ereg,
				  std::uint16_t val)
{
	return make_op(QN7360_PHY_EXT_WRITE, phy, ereg, val, 0);
}

/* how many of ops, from the front, fit one batch of the driver */
inline std::size_t batch_fit(std::span<const Op> ops)
{
	return qn7360_ops_fit(ops.data(), ops.size());
}

enum class Split { no, yes };

inline constexpr std::size_t mib_counters = QN7360_MIB_COUNTERS;

inline std::string_view mib_name(std::size_t i)
{
	const char *n = qn7360_mib_name(i);

	return n ? n : "";
}

struct Mib {
	unsigned int port;
	std::array<std::uint64_t, mib_counters> values;
};

using Mac = std::array<std::uint8_t, 6>;

struct WolState {
	bool interrupt_enabled;
	Mac mac;
};

struct PowerState {
	bool on;
	bool rearmed; /* WOL armed again after a power-on */
};

enum class Power {
	off = QN7360_POWER_OFF,
	on = QN7360_POWER_ON,
	query = QN7360_POWER_QUERY
};

/*
 * A way to the system of the caller's own (a test double, an emulator):
 * each call as the C API's struct qn7360_io describes it.
 */
class Io {
public:
	virtual ~Io() = default;
	virtual int open(const char *path) = 0;
	virtual long ioctl(unsigned long request, void *arg) = 0;
	virtual int write_file(const char *path, std::string_view text) = 0;
	virtual long read_file(const char *path, std::span<char> buf) = 0;
	virtual void close() {}

	static const qn7360_io *table()
	{
		static const qn7360_io t = {
			[](void *c, const char *p) { return self(c).open(p); },
			[](void *c, unsigned long r, void *a) {
				return self(c).ioctl(r, a);
			},
			[](void *c, const char *p, const char *t, size_t n) {
				return self(c).write_file(p, {t, n});
			},
			[](void *c, const char *p, char *b, size_t n) {
				return self(c).read_file(p, {b, n});
			},
			[](void *c) { self(c).close(); },
		};
		return &t;
	}

private:
	static Io &self(void *ctx) { return *static_cast<Io *>(ctx); }
};

class Chip {
public:
	/* path empty: /dev/qn7360; io null: the real system */
	static Chip open(std::string_view path = {}, Io *io = nullptr,
			 unsigned int flags = 0)
	{
		std::error_code ec;
		Chip c = open(path, ec, io, flags);

		if (ec)
			throw error(ec.value(), qn7360_last_error());
		return c;
	}
	static Chip open(std::string_view path, std::error_code &ec,
			 Io *io = nullptr, unsigned int flags = 0)
	{
		std::string p(path.empty() ? QN7360_DEFAULT_DEVICE : path);
		qn7360_chip *h = nullptr;
		int r = qn7360_open_io(p.c_str(), io ? Io::table() : nullptr,
				       io, flags, &h);

		detail::check(r, &ec);
		return Chip(h);
	}

	Chip() = default;
	explicit operator bool() const { return h_ != nullptr; }
	qn7360_chip *native() const { return h_.get(); }
	std::string_view path() const { return qn7360_chip_path(h_.get()); }

	std::uint32_t reg_read(std::uint32_t addr, std::error_code *ec = nullptr)
	{
		std::uint32_t v = 0;

		detail::check(qn7360_reg_read(native(), addr, &v), ec);
		return v;
	}
	void reg_write(std::uint32_t addr, std::uint32_t val,
		       std::error_code *ec = nullptr)
	{
		detail::check(qn7360_reg_write(native(), addr, val), ec);
	}
	/* the value before */
	std::uint32_t reg_update(std::uint32_t addr, std::uint32_t mask,
				 std::uint32_t val, std::error_code *ec = nullptr)
	{
		std::uint32_t before = 0;

		detail::check(qn7360_reg_update(native(), addr, mask, val,
						&before),
			      ec);
		return before;
	}
	std::uint16_t phy_read(unsigned int phy, unsigned int reg,
			       std::error_code *ec = nullptr)
	{
		std::uint16_t v = 0;

		detail::check(qn7360_phy_read(native(), phy, reg, &v), ec);
		return v;
	}
	void phy_write(unsigned int phy, unsigned int reg, std::uint16_t val,
		       std::error_code *ec = nullptr)
	{
		detail::check(qn7360_phy_write(native(), phy, reg, val), ec);
	}
	std::uint16_t phy_ext_read(unsigned int phy, unsigned int ereg,
				   std::error_code *ec = nullptr)
	{
		std::uint16_t v = 0;

		detail::check(qn7360_phy_ext_read(native(), phy, ereg, &v), ec);
		return v;
	}
	void phy_ext_write(unsigned int phy, unsigned int ereg,
			   std::uint16_t val, std::error_code *ec = nullptr)
	{
		detail::check(qn7360_phy_ext_write(native(), phy, ereg, val), ec);
	}

	/*
	 * Run ops under one hold of the driver's locks (several holds with
	 * Split::yes); results and statuses in place.  Returns the index of
	 * the operation that failed, or ops.size().
	 */
	std::size_t run(std::span<Op> ops, Split split = Split::no,
			std::error_code *ec = nullptr)
	{
		std::size_t failed = ops.size();

		detail::check(qn7360_run_ops(native(), ops.data(), ops.size(),
					     split == Split::yes ?
						     QN7360_BATCH_SPLIT :
						     0,
					     &failed),
			      ec);
		return failed;
	}

	Mib mib(unsigned int port, std::error_code *ec = nullptr)
	{
		struct qn7360_mib m {};
		Mib out{port, {}};

		if (detail::check(qn7360_mib_read(native(), port, &m), ec))
			for (std::size_t i = 0; i < mib_counters; i++)
				out.values[i] = m.values[i];
		return out;
	}
	std::uint64_t counter64(std::uint32_t low_addr,
				std::error_code *ec = nullptr)
	{
		std::uint64_t v = 0;

		detail::check(qn7360_counter64_read(native(), low_addr, &v), ec);
		return v;
	}
	void mib_control(qn7360_mib_action action, std::error_code *ec = nullptr)
	{
		detail::check(qn7360_mib_control(native(), action), ec);
	}

	void wol_enable(std::error_code *ec = nullptr)
	{
		detail::check(qn7360_wol_enable(native()), ec);
	}
	void wol_disable(std::error_code *ec = nullptr)
	{
		detail::check(qn7360_wol_disable(native()), ec);
	}
	/* the interrupt status read, and so cleared */
	std::uint32_t wol_clear(std::error_code *ec = nullptr)
	{
		std::uint32_t s = 0;

		detail::check(qn7360_wol_clear(native(), &s), ec);
		return s;
	}
	WolState wol_state(std::error_code *ec = nullptr)
	{
		struct qn7360_wol s {};
		WolState out{};

		if (detail::check(qn7360_wol_state(native(), &s), ec)) {
			out.interrupt_enabled = s.interrupt_enabled != 0;
			for (std::size_t i = 0; i < out.mac.size(); i++)
				out.mac[i] = s.mac[i];
		}
		return out;
	}
	int wol_action(std::error_code *ec = nullptr)
	{
		int a = 0;

		detail::check(qn7360_wol_action(native(), &a), ec);
		return a;
	}

	PowerState power(Power request, bool rearm = false,
			 std::error_code *ec = nullptr)
	{
		int on = 0, rearmed = 0;

		detail::check(qn7360_power(native(), static_cast<int>(request),
					   rearm ? QN7360_POWER_REARM : 0, &on,
					   &rearmed),
			      ec);
		return {on != 0, rearmed != 0};
	}
	void link_up(unsigned int port, std::error_code *ec = nullptr)
	{
		detail::check(qn7360_link_up(native(), port), ec);
	}
	void link_down(unsigned int port, std::error_code *ec = nullptr)
	{
		detail::check(qn7360_link_down(native(), port), ec);
	}
	bool link_status(unsigned int port, std::error_code *ec = nullptr)
	{
		int up = 0;

		detail::check(qn7360_link_status(native(), port, &up), ec);
		return up != 0;
	}
	/*
	 * true when the switch answers with its check value, false when it
	 * does not answer or answers something else; *value what its check
	 * register read.  A device that is gone is an error, not false.
	 */
	bool hw_check(std::uint32_t *value = nullptr,
		      std::error_code *ec = nullptr)
	{
		std::uint32_t v = 0;
		int r = qn7360_check_ready(native(), &v);

		if (value)
			*value = v;
		if (r == -EHOSTDOWN || r == -EIO) {
			if (ec)
				ec->clear();
			return false;
		}
		detail::check(r, ec);
		return r == 0;
	}
	void intr_read_clear(std::error_code *ec = nullptr)
	{
		detail::check(qn7360_intr_read_clear(native()), ec);
	}

private:
	struct Closer {
		void operator()(qn7360_chip *c) const { qn7360_close(c); }
	};
	explicit Chip(qn7360_chip *h) : h_(h) {}
	std::unique_ptr<qn7360_chip, Closer> h_;
};

}  // namespace qn7360

#endif /* C++20 */
#endif /* QN7360_QN7360_HPP */
