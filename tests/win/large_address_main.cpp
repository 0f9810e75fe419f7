// A 32-bit program from one of the client's Win32 cores, linked only so that its header can be read.
#include "common/hook/win32/policies_w32.h"

int main()
{
    return w32::policyName(0)[0] == L'D' ? 0 : 1;
}
