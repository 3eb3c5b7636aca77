package com.orx.bramel.quib.injector;

import java.lang.module.Configuration;
import java.lang.module.ModuleFinder;
import java.net.URL;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Collections;

/**
 * Defines quib's own classes in their named module, in a module layer of its
 * own, so that their package is not open to any other code. The engine calls
 * {@link #define} (through a class loader that it then drops) before it makes
 * the hook class loader, whose parent the module's loader becomes.
 */
final class HookModuleLayer {
    static final String MODULE = "com.orx.bramel.quib";

    private HookModuleLayer() {
    }

    /**
     * The loader of the module, defined over the first class path entry (a
     * local jar or directory) that holds it, with parent as its parent; null
     * when no entry holds it.
     */
    static ClassLoader define(URL[] urls, ClassLoader parent) {
        for (URL url : urls) {
            ModuleFinder finder;
            try {
                if (!"file".equals(url.getProtocol())) {
                    continue;
                }
                Path path = Paths.get(url.toURI());
                finder = ModuleFinder.of(path);
                if (!finder.find(MODULE).isPresent()) {
                    continue;
                }
            } catch (Exception | Error e) {
                continue;  // not an entry that can hold a module
            }
            ModuleLayer boot = ModuleLayer.boot();
            Configuration configuration = boot.configuration().resolve(finder, ModuleFinder.of(),
                    Collections.singleton(MODULE));
            return boot.defineModulesWithOneLoader(configuration, parent).findLoader(MODULE);
        }
        return null;
    }
}
