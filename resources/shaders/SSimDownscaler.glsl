// Dorv Taldo quality profile hook "SSimDownscaler": passes the image through unchanged.
// Replace this file to change what the profile's pass does.

//!HOOK MAIN
//!BIND HOOKED
//!DESC Dorv Taldo SSimDownscaler (pass-through)

vec4 hook()
{
    return HOOKED_texOff(vec2(0.0, 0.0));
}
