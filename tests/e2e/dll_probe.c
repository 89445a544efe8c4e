/* Loads the DLL named on its command line the plain way, as a program that
   never restricts its DLL search would: the control that shows a planted
   DLL beside it is really picked up. Exit code 0 when the load succeeded. */
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    return LoadLibraryA(argv[1]) != NULL ? 0 : 1;
}
