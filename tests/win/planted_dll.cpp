// A library a candidate could plant in a folder they can write: loaded, it would run inside the program.
extern "C" __declspec(dllexport) int valmoraPlanted()
{
    return 42;
}
