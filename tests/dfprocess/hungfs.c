/* hungfs MOUNTPOINT
 *
 * A file system that never tells its free space, as a hung network or FUSE
 * mount behaves: it mounts itself at MOUNTPOINT (root and a mount namespace
 * of the caller's own are needed), prints "ready" on standard output and then
 * answers the kernel's start-up and the root folder's attributes, says that
 * no name exists in it, and leaves every statfs request unanswered. A process
 * that asks for the free space there waits in the kernel, where no signal
 * ends it, until this program ends; its end aborts the connection, which ends
 * every waiting request. Written against <linux/fuse.h> alone. */
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

static int sFuse = -1;

static void reply(uint64_t unique, int error, const void* data, size_t size)
{
    char message[sizeof(struct fuse_out_header) + sizeof(struct fuse_init_out) + sizeof(struct fuse_attr_out)];
    struct fuse_out_header header = {(uint32_t)(sizeof header + size), -error, unique};
    memcpy(message, &header, sizeof header);
    if (size)
        memcpy(message + sizeof header, data, size);
    if (write(sFuse, message, header.len) < 0)
        perror("hungfs: reply");
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: hungfs MOUNTPOINT\n");
        return 2;
    }
    /* Ends with the test that started it, even one killed at its time limit,
     * so that nothing waits on this file system for good. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    sFuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (sFuse < 0) {
        perror("hungfs: /dev/fuse");
        return 1;
    }
    char options[128];
    snprintf(options, sizeof options, "fd=%d,rootmode=40755,user_id=0,group_id=0", sFuse);
    if (mount("hungfs", argv[1], "fuse.hungfs", MS_NOSUID | MS_NODEV, options) != 0) {
        perror("hungfs: mount");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    /* The kernel wants room for a whole write request in every read. */
    static char request[FUSE_MIN_READ_BUFFER + 1024 * 1024];
    for (;;) {
        const ssize_t n = read(sFuse, request, sizeof request);
        if (n < 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            return errno == ENODEV ? 0 : 1; /* unmounted */
        }
        if ((size_t)n < sizeof(struct fuse_in_header))
            continue;
        const struct fuse_in_header* in = (const struct fuse_in_header*)request;
        switch (in->opcode) {
        case FUSE_INIT: {
            const struct fuse_init_in* init = (const struct fuse_init_in*)(request + sizeof *in);
            struct fuse_init_out out;
            memset(&out, 0, sizeof out);
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = init->max_readahead;
            out.max_write = 4096;
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_GETATTR: {
            struct fuse_attr_out out;
            memset(&out, 0, sizeof out);
            out.attr.ino = FUSE_ROOT_ID;
            out.attr.mode = S_IFDIR | 0755;
            out.attr.nlink = 2;
            out.attr.blksize = 4096;
            reply(in->unique, 0, &out, sizeof out);
            break;
        }
        case FUSE_LOOKUP:
            reply(in->unique, ENOENT, NULL, 0);
            break;
        case FUSE_STATFS:       /* never answered: the point of this file system */
        case FUSE_INTERRUPT:    /* nor is the request to give up on it */
        case FUSE_FORGET:       /* these two expect no answer */
        case FUSE_BATCH_FORGET:
            break;
        default:
            reply(in->unique, ENOSYS, NULL, 0);
            break;
        }
    }
}
