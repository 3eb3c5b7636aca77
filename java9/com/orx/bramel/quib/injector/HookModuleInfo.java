package com.orx.bramel.quib.injector;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.module.ModuleDescriptor;
import java.net.URISyntaxException;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.jar.JarFile;
import java.util.zip.ZipEntry;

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
     * quib's module descriptor, from the module-info.class of the first local
     * entry of finder's class path (not its parents', which hold the
     * platform's modules) that has one; null when that is none of quib's.
     * Read from the jar file itself: a jar: URL would set up the protocol's
     * handler and its connection cache for this one read.
     */
    static ModuleDescriptor descriptor(URLClassLoader finder) {
        for (URL url : finder.getURLs()) {
            if (!"file".equals(url.getProtocol())) {
                continue;
            }
            try {
                File file = new File(url.toURI());
                if (file.isDirectory()) {
                    File info = new File(file, "module-info.class");
                    if (info.isFile()) {
                        try (InputStream in = new FileInputStream(info)) {
                            return quibs(ModuleDescriptor.read(in));
                        }
                    }
                    continue;
                }
                try (JarFile jar = new JarFile(file, false)) {
                    ZipEntry entry = jar.getEntry("module-info.class");
                    if (entry != null) {
                        try (InputStream in = jar.getInputStream(entry)) {
                            return quibs(ModuleDescriptor.read(in));
                        }
                    }
                }
            } catch (IOException | RuntimeException | URISyntaxException e) {
                // not an entry that can hold quib's module
            }
        }
        return null;
    }

    private static ModuleDescriptor quibs(ModuleDescriptor descriptor) {
        return MODULE.equals(descriptor.name()) ? descriptor : null;
    }

    /**
     * The exports to every module, as a module of a layer records them: each
     * package the descriptor exports unqualified, with everyone (the
     * module system's own set that stands for all modules).
     */
    static Map<String, Set<Module>> exportsToAll(ModuleDescriptor descriptor, Set<Module> everyone) {
        Map<String, Set<Module>> exports = new HashMap<String, Set<Module>>();
        for (String pn : exportedPackages(descriptor)) {
            exports.put(pn, everyone);
        }
        return exports;
    }

    /** The modules read, as a module of a layer records them. */
    static Set<Module> reads(ModuleDescriptor descriptor) {
        return new HashSet<Module>(Arrays.asList(requiredModules(descriptor)));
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
