// The DllMain of a DLL that has none of its own; linked only when the module defines none.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
