package ldr;

import java.io.File;
import java.io.InputStream;
import java.net.URL;
import java.net.URLClassLoader;

/**
 * Defines classes through class loaders of its own: a named URLClassLoader
 * over the directory given as the first argument (child.Sub1 extends
 * child.Base, so Base loads while Sub1's definition is in progress), and a
 * ClassLoader subclass that calls defineClass itself (BytesLoader). Prints
 * what it ran and the loader of its own main class.
 */
public class Main {
    public static void main(String[] args) throws Exception {
        System.out.println("main loader " + loaderName(Main.class.getClassLoader()));
        URL[] urls = {new File(args[0]).toURI().toURL()};
        try (URLClassLoader child = new URLClassLoader("child-urls", urls, Main.class.getClassLoader())) {
            Class<?> shapes = child.loadClass("child.Shapes");
            System.out.println("shapes " + shapes.getMethod("run").invoke(null));
        }
        BytesLoader bytes = new BytesLoader(new File(args[0]));
        Class<?> base = bytes.loadClass("child.Sub2");
        System.out.println("bytes " + base.getMethod("name").invoke(base.getConstructor().newInstance()));
        System.out.println("end");
    }

    static String loaderName(ClassLoader loader) {
        if (loader == null) {
            return "boot";
        }
        return loader.getName() != null ? loader.getName() : loader.getClass().getName();
    }

    /** Reads a class file of the directory and defines it itself. */
    static final class BytesLoader extends ClassLoader {
        private final File directory;

        BytesLoader(File directory) {
            super("bytes", Main.class.getClassLoader());
            this.directory = directory;
        }

        @Override
        protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
            synchronized (getClassLoadingLock(name)) {
                Class<?> loaded = findLoadedClass(name);
                if (loaded == null && name.startsWith("child.")) {
                    loaded = findClass(name);
                }
                return loaded != null ? loaded : super.loadClass(name, resolve);
            }
        }

        @Override
        protected Class<?> findClass(String name) throws ClassNotFoundException {
            File file = new File(directory, name.replace('.', '/') + ".class");
            try (InputStream in = new java.io.FileInputStream(file)) {
                byte[] bytes = in.readAllBytes();
                return defineClass(name, bytes, 0, bytes.length);
            } catch (java.io.IOException e) {
                throw new ClassNotFoundException(name, e);
            }
        }
    }
}
