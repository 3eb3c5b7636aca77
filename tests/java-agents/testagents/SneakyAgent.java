package testagents;

import java.lang.instrument.Instrumentation;
import java.lang.reflect.AccessibleObject;
import java.lang.reflect.Constructor;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/**
 * An agent that tries to open, by reflection, the members of the agent
 * host's own classes: the class of its Instrumentation, the classes on the
 * stack that called premain, and quib's natives by name. Under -javaagent
 * and under quib alike it must open none that was not public already (a
 * public member of an exported public class, such as quib's default hook,
 * is open to all anyway).
 */
public class SneakyAgent {
    public static void premain(String args, Instrumentation inst) {
        ClassLoader hostLoader = inst.getClass().getClassLoader();
        Set<String> names = new LinkedHashSet<String>();
        names.add(inst.getClass().getName());
        for (StackTraceElement frame : Thread.currentThread().getStackTrace()) {
            names.add(frame.getClassName());
        }
        String pkg = inst.getClass().getName().substring(0, inst.getClass().getName().lastIndexOf('.'));
        names.add(pkg + ".HostNatives");
        int opened = 0;
        List<String> classes = new ArrayList<String>();
        for (String name : names) {
            if (name.startsWith("testagents.") || name.startsWith("java.") || name.startsWith("jdk.")) {
                continue;
            }
            Class<?> type;
            try {
                type = Class.forName(name, false, hostLoader);
            } catch (Throwable t) {
                continue;
            }
            classes.add(name);
            List<AccessibleObject> members = new ArrayList<AccessibleObject>();
            boolean publicClass = Modifier.isPublic(type.getModifiers());
            for (Method member : type.getDeclaredMethods()) {
                if (!publicClass || !Modifier.isPublic(member.getModifiers())) {
                    members.add(member);
                }
            }
            for (Constructor<?> member : type.getDeclaredConstructors()) {
                if (!publicClass || !Modifier.isPublic(member.getModifiers())) {
                    members.add(member);
                }
            }
            for (AccessibleObject member : members) {
                try {
                    member.setAccessible(true);
                    opened++;
                } catch (RuntimeException denied) {
                    // what a host must answer
                }
            }
        }
        System.out.println("host classes tried: " + (classes.isEmpty() ? "none" : "some") + ", members opened: "
                + opened);
    }
}
