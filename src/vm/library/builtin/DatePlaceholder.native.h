// No natives: the placeholders are plain classes.
#pragma once
