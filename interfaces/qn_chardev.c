// SPDX-License-Identifier: GPL-2.0-only
/*
 * /dev/qn7360: the /proc/smi commands, with the result of a read handed
 * back as a line of text, and the ioctl commands.
 *
 * There is one result text for every user of the device.  Each write call
 * empties it first and a read-type command fills it again; reading does
 * not consume it.  qn7360_read_mutex covers the text, its length and every
 * file position inside the driver, so commands, reads and seeks never
 * interleave; the kernel's position lock covers the rest (see open).
 */
#include "interfaces/qn_interfaces.h"
#include "switch/qn_switch.h"

char qn7360_read_buf[QN7360_READ_BUF_SIZE];
size_t qn7360_read_len;
/* taken before smi_reg_mutex; covers the two above and the positions */
DEFINE_MUTEX(qn7360_read_mutex);

/* silent on errors: a program reads the error value, not the log */
static const struct qn_cmd_iface qn7360_iface = {
	.run = qn_cmd_exec,
	.too_long = -EINVAL,
	.fault = -EFAULT,
	.malformed = -EINVAL,
	.lock = &qn7360_read_mutex,
	.result = qn7360_read_buf,
	.result_size = sizeof(qn7360_read_buf),
	.result_len = &qn7360_read_len,
};

/*
 * An open file pins the module.  Failing here while the module is going
 * away keeps release from dropping a reference that was never taken.
 *
 * The read and write system calls copy the file position before they call
 * us and store it back after we return, outside qn7360_read_mutex.  A
 * character device does not get the kernel's position lock by default, so
 * threads and processes sharing this open file could read one result
 * twice or lose a seek.  FMODE_ATOMIC_POS makes the kernel take it.
 */
static int qn7360_char_open(struct inode *inode, struct file *file)
{
	if (!try_module_get(THIS_MODULE))
		return -ENODEV;
	file->f_mode |= FMODE_ATOMIC_POS;
	return 0;
}

static int qn7360_char_release(struct inode *inode, struct file *file)
{
	module_put(THIS_MODULE);
	return 0;
}

static ssize_t qn7360_char_write(struct file *file, const char __user *buf,
				 size_t count, loff_t *pos)
{
	return qn_cmd_write(&qn7360_iface, file, buf, count);
}

static ssize_t qn7360_char_read(struct file *file, char __user *buf,
				size_t count, loff_t *pos)
{
	size_t start, n;
	ssize_t ret = 0;

	mutex_lock(&qn7360_read_mutex);
	/* compared unsigned: a position past the text reads nothing */
	start = (size_t)*pos;
	if (qn7360_read_len > start) {
		n = qn7360_read_len - start;
		if (n > count)
			n = count;
		if (copy_to_user(buf, qn7360_read_buf + start, n)) {
			ret = -EFAULT;
		} else {
			*pos += n;
			ret = n;
		}
	}
	mutex_unlock(&qn7360_read_mutex);
	return ret;
}

/*
 * base + offset, kept within the text; offset may be anything a caller
 * passes, so compare before adding instead of adding and overflowing.
 */
static loff_t qn7360_clamp_pos(loff_t base, loff_t offset)
{
	loff_t len = (loff_t)qn7360_read_len;

	if (offset < -base)
		return 0;
	if (offset > len - base)
		return len;
	return base + offset;
}

static loff_t qn7360_char_llseek(struct file *file, loff_t offset,
				 int whence)
{
	loff_t pos;

	mutex_lock(&qn7360_read_mutex);
	switch (whence) {
	case SEEK_SET:
		pos = qn7360_clamp_pos(0, offset);
		break;
	case SEEK_CUR:
		pos = qn7360_clamp_pos(file->f_pos, offset);
		break;
	case SEEK_END:
		pos = qn7360_clamp_pos((loff_t)qn7360_read_len, offset);
		break;
	default:
		pos = -EINVAL;
		break;
	}
	if (pos >= 0)
		file->f_pos = pos;
	mutex_unlock(&qn7360_read_mutex);
	return pos;
}

const struct file_operations qn7360_fops = {
	.owner = THIS_MODULE,
	.llseek = qn7360_char_llseek,
	.read = qn7360_char_read,
	.write = qn7360_char_write,
	.unlocked_ioctl = qn7360_char_ioctl,
#ifdef CONFIG_COMPAT
	.compat_ioctl = qn7360_char_compat_ioctl,
#endif
	.open = qn7360_char_open,
	.release = qn7360_char_release,
};
