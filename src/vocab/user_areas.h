// The six user areas and the stock vocabularies ("maps"): area names, making
// another area current, the "Maps.def" list, loading a map into an area, and
// the start-up load of the current area.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lt {

class Device;

class UserAreas {
public:
    static constexpr int NUM_USER_AREAS = 6;
    static constexpr int AREA_NAME_LEN = 25;
    static constexpr int MAX_MAPS = 100;
    static constexpr size_t kMapsLineMax = 500;

    struct Map {
        std::string set_name;
        std::string button;      // empty for "nobutton" and "loadwith" entries
        bool has_button = false;
        int layout_type = 0;     // 1 (32 keys), 2 (8), 3 (15), 4 (4); 0 unknown
        int preload_area = 0;    // 1..6, 0 none
        int companion_of = 0;    // index + 1 of the map this one loads with; 0 none
        bool in_category = false;
    };
    struct Category {
        std::string name;
        int buttons = 0;
        int first_map = -1;
        bool built_in = false;
    };

    explicit UserAreas(Device& dev);

    // ---- names ----
    // The current area's name from memory, another's from its file, else the
    // language's "Area %d". Empty for an area outside 1..6 (internal error).
    std::string AreaGetName(int area) const;
    // Null or empty name: the default text. A name longer than 25 characters
    // is an internal error and is cut to 25. The file is always written.
    bool AreaSetName(int area, const char* name);

    // ---- switching ----
    // Saves what is dirty, makes `area` current and loads it; an area without
    // files starts empty and is written in full at the next save. `reset`
    // also goes back to the area's home page. False for a bad number.
    bool AreaSwitch(int area, bool reset);
    // Switches to the first area whose name equals `name` exactly; 0 when none.
    int AreaSwitchByName(std::string_view name);

    // ---- maps ----
    // Reads "Maps.def" from the program directory. False when missing (the
    // tables then hold only the built-in category).
    bool MapsLoad();
    // Parses a "Maps.def" text into the tables (used by MapsLoad).
    void MapsParse(std::string_view text);
    // Replaces the current area's vocabulary by a stock set (empty name: an
    // empty area). False when the set could not be loaded.
    bool MapLoadIntoArea(std::string_view set_name, int layout_type, bool preload);
    // Loads map `index` into the current area and each of its companions into
    // an area the user picks (choose_area seam; unset: the companion's preload
    // area, else it is skipped).
    bool MapLoadWithCompanions(int index);
    // Loads every map with a preload area into that area, then returns to the
    // start area. Returns the number of maps loaded.
    int MapsPreload();
    static int layout_type_of(int key_count);

    const std::vector<Map>& maps() const { return maps_; }
    const std::vector<Category>& categories() const { return categories_; }
    int start_area() const { return start_area_; }

    // Start-up: the global settings, then the current area's settings and
    // vocabulary (an area without files starts empty).
    void start_device();
    // The first step of the start: a read-only directory is a read-only
    // session; otherwise an interrupted save or area change is completed or
    // undone and stale temporaries are removed.
    void open_program_directory();
    // SWITCH-USER-AREA, USER-AREA-MENU and the other user-area key functions.
    void user_area_function(int function, const char* name);
    // USER-AREA-MENU: switch to another area, load a stock vocabulary (or
    // preload them all, or empty the area) after a question, copy all or
    // chosen pages to another area.
    void user_area_menu();
    void load_vocabulary_menu();
    // Erases the vocabulary of an area (an empty vocabulary in its place),
    // after a backup of its files under "BACKUP\".
    bool erase_area(int area);
    // The same without a backup or notice (the caller made one).
    bool erase_area_quietly(int area);

    // Asks for a user area for a companion map; 0 cancels. Filled by the menus.
    std::function<int(const std::string& prompt)> choose_area;

private:
    void load_current(bool with_ir);
    // 1..6 from a list of the areas with their names; 0 when cancelled.
    int choose_user_area(const std::string& title);
    void after_load();
    bool finish_change();

    Device& dev_;
    std::vector<Map> maps_;
    std::vector<Category> categories_;
    int start_area_ = 1;
    bool started_ = false;
};

}  // namespace lt
