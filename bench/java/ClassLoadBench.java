import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * Loads (without initialising) the first N classes that load from the jars
 * in a directory, through one URLClassLoader. Prints the count and the
 * milliseconds the loading took. With --wait, it then says "ready" and its
 * process id and waits for a line on its standard input (an attach benchmark).
 * Arguments: directory, N [--wait].
 */
public class ClassLoadBench {
    public static void main(String[] args) throws Exception {
        File dir = new File(args[0]);
        int wanted = Integer.parseInt(args[1]);
        File[] jars = dir.listFiles((d, name) -> name.endsWith(".jar"));
        java.util.Arrays.sort(jars);
        List<URL> urls = new ArrayList<>();
        List<String> names = new ArrayList<>();
        for (File jar : jars) {
            if (java.nio.file.Files.isSymbolicLink(jar.toPath())) {
                continue;  // the same jar under its versioned name
            }
            urls.add(jar.toURI().toURL());
            try (JarFile file = new JarFile(jar)) {
                for (Enumeration<JarEntry> e = file.entries(); e.hasMoreElements();) {
                    String name = e.nextElement().getName();
                    if (name.endsWith(".class") && !name.contains("-") && !name.startsWith("META-INF")) {
                        names.add(name.substring(0, name.length() - 6).replace('/', '.'));
                    }
                }
            }
        }
        URLClassLoader loader = new URLClassLoader(urls.toArray(new URL[0]), null);
        long start = System.nanoTime();
        int loaded = 0;
        for (String name : names) {
            if (loaded == wanted) {
                break;
            }
            try {
                Class.forName(name, false, loader);
                loaded++;
            } catch (Throwable e) {
                // missing dependencies: not counted
            }
        }
        long millis = (System.nanoTime() - start) / 1_000_000;
        System.out.println("loaded " + loaded + " classes in " + millis + " ms");
        if (args.length > 2 && args[2].equals("--wait")) {
            System.out.println("ready " + ProcessHandle.current().pid());
            System.out.flush();
            new java.io.BufferedReader(new java.io.InputStreamReader(System.in)).readLine();
        }
    }
}
