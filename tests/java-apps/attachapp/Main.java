package attachapp;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.net.URI;
import java.nio.file.FileSystem;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Iterator;
import java.util.stream.Stream;

/**
 * Runs until something attaches: calls Early, says "ready" and its process
 * id, waits for a line on its standard input, then calls Early again and Late
 * for the first time. With the argument "many" it first loads (without
 * initialising) a few thousand classes of java.base. When a -javaagent left
 * its Instrumentation in the system property object "test.inst", it
 * retransforms Early after the line, before calling it again.
 */
public class Main {
    public static void main(String[] args) throws Exception {
        if (args.length > 0 && args[0].equals("many")) {
            System.out.println("loaded " + loadMany(3000));
        }
        System.out.println("before " + Early.text());
        System.out.println("ready " + ProcessHandle.current().pid());
        System.out.flush();
        new BufferedReader(new InputStreamReader(System.in)).readLine();
        Object inst = System.getProperties().get("test.inst");
        if (inst != null) {
            Class.forName("java.lang.instrument.Instrumentation").getMethod("retransformClasses", Class[].class)
                    .invoke(inst, (Object) new Class<?>[] {Early.class});
            System.out.println("retransformed Early");
        }
        System.out.println("early " + Early.text());
        System.out.println("late " + Late.text());
        System.out.println("end");
    }

    // Loads up to count classes of java.base from the runtime image; how many.
    private static int loadMany(int count) throws Exception {
        FileSystem jrt = FileSystems.getFileSystem(URI.create("jrt:/"));
        int loaded = 0;
        try (Stream<Path> paths = Files.walk(jrt.getPath("/modules/java.base"))) {
            Iterator<Path> it = paths.iterator();
            while (it.hasNext() && loaded < count) {
                String name = it.next().toString();
                if (!name.endsWith(".class") || name.endsWith("module-info.class")) {
                    continue;
                }
                name = name.substring("/modules/java.base/".length(), name.length() - 6).replace('/', '.');
                try {
                    Class.forName(name, false, null);
                    loaded++;
                } catch (Throwable t) {
                    // not loadable by name: skipped
                }
            }
        }
        return loaded >= count ? count : loaded;
    }
}
