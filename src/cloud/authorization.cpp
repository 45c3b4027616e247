/*
 * Keeps the process-wide base address and credentials, and provides the pure helpers that build
 * and judge base addresses. Every accessor holds `lock` for its whole read or write and returns a
 * copy. The paired setters change both fields in one critical section, so a reader never sees one
 * field of the pair updated without the other. The host-and-port setter computes the new address
 * from the one it replaces while still holding the lock.
 */
#include "cloud/authorization.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <utility>

#include "cloud/base_url.h"
#include "common/ascii.h"

namespace brisel::cloud {

namespace {

// The host of a base address as the one in force names it, "localhost" written as "127.0.0.1".
std::string requestHost(std::string_view host) {
    return host == "localhost" ? std::string{"127.0.0.1"} : std::string{host};
}

}  // namespace

Authorization& Authorization::shared() {
    // A function-local static is initialised once, on the first call, and the language makes that
    // first initialisation thread-safe.
    static Authorization instance;
    return instance;
}

std::optional<std::string> Authorization::authenticationToken() const {
    const std::scoped_lock guard(lock);
    return access.authenticationToken;
}

void Authorization::setAuthenticationToken(std::optional<std::string> token) {
    const std::scoped_lock guard(lock);
    access.authenticationToken = std::move(token);
}

std::optional<std::string> Authorization::cookie() const {
    const std::scoped_lock guard(lock);
    return access.cookie;
}

void Authorization::setCookie(std::optional<std::string> cookie) {
    const std::scoped_lock guard(lock);
    access.cookie = std::move(cookie);
}

std::string Authorization::sharedBaseURL() const {
    const std::scoped_lock guard(lock);
    return access.baseURL;
}

void Authorization::setSharedBaseURL(std::string baseURL) {
    const std::scoped_lock guard(lock);
    access.baseURL = std::move(baseURL);
}

void Authorization::setSharedBaseURLAndCookie(std::string baseURL, std::optional<std::string> cookie) {
    const std::scoped_lock guard(lock);
    access.baseURL = std::move(baseURL);
    access.cookie = std::move(cookie);
}

CloudAccess Authorization::setSharedHostPortAndCookie(std::string_view host, std::string_view port,
                                                      std::optional<std::string> cookie) {
    const std::scoped_lock guard(lock);
    // The new address is judged against the address it replaces, under the same lock, so no other
    // writer can change `access.baseURL` between the read and the write.
    access.baseURL = baseURLForHostAndPort(access.baseURL, host, port);
    access.cookie = std::move(cookie);
    // The copy is taken inside the lock, so the caller gets exactly the pair it wrote, even if
    // another thread writes right afterwards.
    return access;
}

CloudAccess Authorization::snapshot() const {
    const std::scoped_lock guard(lock);
    return access;
}

std::string baseURLFromParts(std::string_view scheme, std::string_view host, std::string_view port) {
    std::string baseURL{scheme};
    baseURL += "://";
    baseURL += requestHost(host);
    baseURL += ':';
    baseURL += port;
    return baseURL;
}

bool isLoopbackHost(std::string_view host) {
    if (common::equalsIgnoringAsciiCase(host, "localhost")) {
        return true;
    }
    // Strips one pair of brackets, so "[::1]" is parsed as "::1"; text with unbalanced brackets is
    // left as it is and fails both parses.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // inet_pton needs a NUL-terminated string, which a string_view does not guarantee.
    const std::string text{host};
    in_addr ipv4{};
    if (inet_pton(AF_INET, text.c_str(), &ipv4) == 1) {
        return (ntohl(ipv4.s_addr) >> 24U) == 127U;
    }
    in6_addr ipv6{};
    return inet_pton(AF_INET6, text.c_str(), &ipv6) == 1 &&
           std::memcmp(&ipv6, &in6addr_loopback, sizeof ipv6) == 0;
}

std::string baseURLForHostAndPort(std::string_view inForce, std::string_view host, std::string_view port) {
    const auto current = parseBaseURL(inForce);
    if (current && common::equalsIgnoringAsciiCase(current->host, requestHost(host))) {
        return baseURLFromParts(current->scheme, host, port);
    }
    return baseURLFromParts(isLoopbackHost(host) ? "http" : "https", host, port);
}

}  // namespace brisel::cloud
