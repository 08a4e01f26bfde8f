// Dorv Taldo quality profile hook "FSRCNNX_x2_8-0-4-1": passes the image through unchanged.
// Replace this file to change what the profile's pass does.

//!HOOK MAIN
//!BIND HOOKED
//!DESC Dorv Taldo FSRCNNX_x2_8-0-4-1 (pass-through)

vec4 hook()
{
    return HOOKED_texOff(vec2(0.0, 0.0));
}
