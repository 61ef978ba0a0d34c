// The built-in geometry the command starts from.
#pragma once

void set_default_geometry();
