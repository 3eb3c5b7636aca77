package com.orx.bramel.quib.injector;

import java.io.IOException;
import java.io.InputStream;
import java.lang.module.ModuleDescriptor;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;

/**
 * What the engine needs to make quib's own classes a named module, from the
 * module-info.class of quib.jar: the descriptor, the packages it exports to
 * all, and the modules it reads. The engine asks through a class loader that
 * it then drops, and binds the module to the hook class loader itself before
 * that loader defines any class of quib's, so that their packages are not
 * open to any other code. No module resolution runs: it would cost a JVM's
 * start-up more than the rest of the hook together.
 */
final class HookModuleInfo {
    static final String MODULE = "com.orx.bramel.quib";

    private HookModuleInfo() {
    }

    /**
     * quib's module descriptor, from the first module-info.class on finder's
     * own class path (not its parents', which hold the platform's modules);
     * null when that is none of quib's.
     */
    static ModuleDescriptor descriptor(URLClassLoader finder) {
        URL found = finder.findResource("module-info.class");
        if (found == null) {
            return null;
        }
        try (InputStream in = found.openStream()) {
            ModuleDescriptor descriptor = ModuleDescriptor.read(in);
            return MODULE.equals(descriptor.name()) ? descriptor : null;
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    /** The packages that the descriptor exports to every module. */
    static String[] exportedPackages(ModuleDescriptor descriptor) {
        List<String> packages = new ArrayList<String>();
        for (ModuleDescriptor.Exports exports : descriptor.exports()) {
            if (!exports.isQualified()) {
                packages.add(exports.source());
            }
        }
        return packages.toArray(new String[0]);
    }

    /** The modules of the boot layer that the descriptor requires (those present). */
    static Module[] requiredModules(ModuleDescriptor descriptor) {
        List<Module> modules = new ArrayList<Module>();
        for (ModuleDescriptor.Requires requires : descriptor.requires()) {
            Module module = ModuleLayer.boot().findModule(requires.name()).orElse(null);
            if (module != null) {
                modules.add(module);
            }
        }
        return modules.toArray(new Module[0]);
    }
}
