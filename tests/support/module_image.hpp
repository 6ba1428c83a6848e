/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * The loaded driver image's own functions and objects, for the parts of
 * the driver that user space cannot reach on their own (the register
 * transport, the internal-PHY operations, the lock objects).
 *
 *	qntest::ModuleImage img(board.module());
 *	auto *rd = img.fn<u32(u32)>("qn_smi_read");
 *
 * The image is looked up, not loaded: construct it while the driver is
 * loaded, and let it go (or close() it) before the driver is unloaded, or
 * the host kernel reports the image as still mapped after unload.
 */
#ifndef QN_TEST_MODULE_IMAGE_HPP
#define QN_TEST_MODULE_IMAGE_HPP

#include "host/qn_host.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace qntest {

class ModuleImage {
public:
	explicit ModuleImage(const qnhost::Module &m)
		: handle_(dlopen(m.path().c_str(), RTLD_NOW | RTLD_NOLOAD))
	{
		if (!handle_)
			throw std::runtime_error("driver image not loaded: " +
						 m.path());
	}
	~ModuleImage() { close(); }
	ModuleImage(const ModuleImage &) = delete;
	ModuleImage &operator=(const ModuleImage &) = delete;

	void close()
	{
		if (handle_)
			dlclose(handle_);
		handle_ = nullptr;
	}

	template <typename T>
	T *sym(const char *name) const
	{
		void *p = handle_ ? dlsym(handle_, name) : nullptr;

		if (!p)
			throw std::runtime_error(std::string("no symbol ") +
						 name + " in the driver image");
		return static_cast<T *>(p);
	}

	/* a function: fn<int(int, int)>("qn736x_slave_mdio_read") */
	template <typename Sig>
	Sig *fn(const char *name) const
	{
		return reinterpret_cast<Sig *>(sym<void>(name));
	}

private:
	void *handle_;
};

}  // namespace qntest

#endif /* QN_TEST_MODULE_IMAGE_HPP */
