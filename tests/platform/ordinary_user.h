// Runs a test step as an ordinary user when the tests run as root (as in
// CI), so that file permissions apply to it.
#pragma once

#include <QtGlobal>

#include <unistd.h>

class OrdinaryUser {
public:
    OrdinaryUser()
    {
        if (::geteuid() == 0)
            switched_ = ::seteuid(NOBODY) == 0;
    }
    ~OrdinaryUser()
    {
        if (switched_ && ::seteuid(0) != 0)
            qFatal("cannot return to root");
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

private:
    static constexpr uid_t NOBODY = 65534;
    bool switched_ = false;
};
