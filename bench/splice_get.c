/* The least a download over loopback can cost on this machine: one HTTP/1.0
 * GET to 127.0.0.1, the body moved from the socket to the file by splice
 * through a pipe and nothing else (no TLS, no resume, no progress, no checks
 * beyond the status line). bench/transfer.sh builds it and measures it beside
 * the real clients, so that the distance from cp splits into what the kernel's
 * loopback path costs and what a client adds.
 *
 *   splice_get PORT PATH OUTPUT
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int fail(const char* what) {
  perror(what);
  return 1;
}

/* Reads the reply's head and nothing beyond it (peeks, then takes exactly the head). */
static int skip_head(int sock) {
  char head[8192];
  const ssize_t got = recv(sock, head, sizeof head, MSG_PEEK | MSG_WAITALL);
  if (got <= 0) return fail("recv");
  const char* end = memmem(head, (size_t)got, "\r\n\r\n", 4);
  if (!end || strncmp(head + 8, " 200", 4) != 0) {
    fprintf(stderr, "not a 200 reply with a head of less than 8 KiB\n");
    return 1;
  }
  const size_t length = (size_t)(end + 4 - head);
  return recv(sock, head, length, MSG_WAITALL) == (ssize_t)length ? 0 : fail("recv");
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: splice_get PORT PATH OUTPUT\n");
    return 2;
  }
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in server = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (sock < 0 || connect(sock, (struct sockaddr*)&server, sizeof server) != 0) return fail("connect");
  char request[4096];
  const int length = snprintf(request, sizeof request, "GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", argv[2]);
  if (length <= 0 || (size_t)length >= sizeof request || send(sock, request, (size_t)length, 0) != length)
    return fail("send");
  if (skip_head(sock) != 0) return 1;

  const int file = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int pipe_ends[2];
  if (file < 0 || pipe2(pipe_ends, O_CLOEXEC) != 0) return fail("open");
  fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20);
  for (;;) {
    ssize_t in_pipe = splice(sock, NULL, pipe_ends[1], NULL, 1 << 20, SPLICE_F_MOVE);
    if (in_pipe == 0) break;
    if (in_pipe < 0) return fail("splice from the socket");
    while (in_pipe > 0) {
      const ssize_t written = splice(pipe_ends[0], NULL, file, NULL, (size_t)in_pipe, SPLICE_F_MOVE);
      if (written <= 0) return fail("splice to the file");
      in_pipe -= written;
    }
  }
  return close(file) == 0 ? 0 : fail("close");
}
